#include "ml/whisper/logits_filter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ml/whisper/context.h"
#include "ml/whisper/test_fixtures.h"

namespace ml::whisper {
namespace {

Vocabulary vocabulary() {
    std::vector<std::string> tokens(50257);
    tokens[10] = "hello";
    tokens[220] = " ";
    tokens[11] = "(";
    tokens[12] = " (";
    tokens[13] = " -";
    return Vocabulary(tokens, 51865);
}

bool off(const std::vector<float>& logits, int token) {
    return logits[token] == -INFINITY;
}

TEST(LogitsFilter, SpecialTokensBlanksAndNonSpeech) {
    const Vocabulary v = vocabulary();
    FullParams p;
    p.no_timestamps = true;
    p.suppress_blank = true;
    p.suppress_nst = true;
    const LogitsFilter filter(v, p);
    std::vector<float> logits(v.size(), 0.0f);
    filter.apply({}, logits);
    for (Token t : {v.sot(), v.no_speech(), v.no_timestamps(), v.solm(), v.prev(), v.translate(),
                    v.transcribe(), v.language_token(0), v.language_token(98), v.timestamp_begin(),
                    v.size() - 1, v.eot(), 220, 11, 12, 13})
        EXPECT_TRUE(off(logits, t)) << t;
    EXPECT_FALSE(off(logits, 10));
    // After the first token, blank and end are allowed again.
    std::vector<float> later(v.size(), 0.0f);
    const Token sampled[] = {10};
    filter.apply(sampled, later);
    EXPECT_FALSE(off(later, v.eot()));
    EXPECT_FALSE(off(later, 220));
}

TEST(LogitsFilter, TimestampRules) {
    const Vocabulary v = vocabulary();
    const Token beg = v.timestamp_begin();
    FullParams p;
    p.no_timestamps = false;
    p.max_initial_ts = 1.0f;  // 50 steps of 20 ms
    const LogitsFilter filter(v, p);
    struct Case {
        const char* what;
        std::vector<Token> sampled;
        std::vector<Token> refused;
        std::vector<Token> allowed;
    } cases[] = {
        {"first token is a timestamp up to the initial limit",
         {},
         {10, v.eot(), beg + 51},
         {beg, beg + 50}},
        {"a lone first timestamp is followed by text",
         {beg + 10},
         {beg + 11, beg + 60},
         {10, v.eot()}},
        {"after text, timestamps go forward",
         {beg + 10, 10},
         {beg, beg + 10},
         {10, beg + 11, v.eot()}},
        {"an open pair closes with a timestamp or the end",
         {beg + 10, 10, beg + 20},
         {10, beg + 19},
         {beg + 20, beg + 30, v.eot()}},
        {"a closed pair is followed by text",
         {beg + 10, 10, beg + 20, beg + 20},
         {beg + 20, beg + 40},
         {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> logits(v.size(), 0.0f);
        // Text and the end clearly ahead of the timestamps' total, so the probability rule
        // stays out of the way.
        logits[10] = 10.0f;
        logits[v.eot()] = 10.0f;
        filter.apply(c.sampled, logits);
        for (Token t : c.refused) EXPECT_TRUE(off(logits, t)) << t;
        for (Token t : c.allowed) EXPECT_FALSE(off(logits, t)) << t;
    }
    // When the timestamps together outweigh every text token, text is refused.
    std::vector<float> logits(v.size(), 0.0f);
    const Token sampled[] = {beg, 10};
    filter.apply(sampled, logits);
    EXPECT_TRUE(off(logits, 10));
    EXPECT_FALSE(off(logits, beg + 5));
}

// English-only models (n_vocab 51864) keep ids for languages between the start and translate
// tokens; they must be refused there too, or every probability counts them.
class EnglishOnlyModel : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = testing::fixture_dir();
        if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
        m_context = testing::random_model(*dir / "for-tests-ggml-tiny.en.bin", {64, 2, 1});
        ASSERT_NE(m_context, nullptr);
        ASSERT_EQ(m_context->vocabulary().size(), 51864);
    }

    static FullParams params() {
        FullParams p;
        p.language = "en";
        p.no_timestamps = true;
        p.max_tokens = 1;  // two tokens: the first two steps
        p.temperature_inc = 0.0f;
        return p;
    }

    // Refused at every step: start, the 99 language ids, the task and marker tokens, and
    // every timestamp; at the first step also the end and the lone space.
    static bool expected_refused(Token t, int step) {
        if (step == 0 && (t == 50256 || t == 220)) return true;
        return t >= 50257;
    }

    std::unique_ptr<Context> m_context;
};

TEST_F(EnglishOnlyModel, LanguageIdsAreNamedAndRefusedAtEveryStep) {
    const Vocabulary& v = m_context->vocabulary();
    EXPECT_FALSE(v.is_multilingual());
    EXPECT_EQ(v.sot(), 50257);
    EXPECT_EQ(v.translate(), 50357);
    EXPECT_EQ(v.text(50258), "[_LANG_en]");
    EXPECT_EQ(v.text(50259), "[_LANG_zh]");
    EXPECT_EQ(v.text(50356), "[_LANG_su]");
    EXPECT_EQ(v.text(50357), "[_TRANSLATE_]");

    const LogitsFilter filter(v, params());
    const std::vector<Token> sampled{440};
    for (int step = 0; step < 2; ++step) {
        std::vector<float> logits(static_cast<size_t>(v.size()), 0.0f);
        filter.apply(std::span<const Token>(sampled.data(), static_cast<size_t>(step)), logits);
        for (Token t = 0; t < v.size(); ++t)
            ASSERT_EQ(logits[t] == -INFINITY, expected_refused(t, step))
                << "step " << step << ", token " << t << " " << v.text(t);
    }
}

TEST_F(EnglishOnlyModel, ProbabilitiesAreNormalisedOverAllowedIdsOnly) {
    std::vector<float> samples(2 * 16000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) +
                     0.1f * std::sin(0.31f * static_cast<float>(i));
    auto state = std::move(*State::create(*m_context));
    ASSERT_TRUE(state->full(params(), samples));
    ASSERT_EQ(state->segments().size(), 1u);
    const auto& tokens = state->segments()[0].tokens;
    ASSERT_EQ(tokens.size(), 2u);

    // The raw logits of both steps, fed the same way, normalised here over the allowed ids.
    state->compute_mel(samples, 4);
    ASSERT_TRUE(state->encode(0, 4));
    const std::vector<Token> prompt{50257, 50362};
    ASSERT_TRUE(state->decode(prompt, 0, 4));
    const int n_vocab = m_context->vocabulary().size();
    for (int step = 0; step < 2; ++step) {
        if (step == 1) {
            ASSERT_TRUE(state->decode(std::span(&tokens[0].id, 1), 2, 4));
        }
        const auto logits = state->logits().last(static_cast<size_t>(n_vocab));
        double sum = 0.0;
        Token best = -1;
        for (Token t = 0; t < n_vocab; ++t) {
            if (expected_refused(t, step)) continue;
            sum += std::exp(static_cast<double>(logits[t]));
            if (best < 0 || logits[t] > logits[best]) best = t;
        }
        const TokenData& got = tokens[static_cast<size_t>(step)];
        EXPECT_EQ(got.id, best) << "step " << step;
        const double p = std::exp(static_cast<double>(logits[got.id])) / sum;
        EXPECT_NEAR(got.p, p, p * 1e-4) << "step " << step;
        EXPECT_NEAR(got.plog, std::log(p), 1e-4) << "step " << step;
    }
}

}  // namespace
}  // namespace ml::whisper
