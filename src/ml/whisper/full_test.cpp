// Full decodes of the micro model against the reference's greedy and beam outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "audio/sound_file.h"
#include "ml/whisper/context.h"
#include "ml/whisper/logits_filter.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/state.h"
#include "ml/whisper/test_fixtures.h"

namespace ml::whisper {
namespace {

constexpr int kVocab = 51865;

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// The reference run's settings: English, no timestamps, 24 tokens, no fallback.
FullParams reference_params(SamplingStrategy strategy) {
    FullParams p;
    p.strategy = strategy;
    p.n_threads = 4;
    p.language = "en";
    p.no_timestamps = true;
    p.max_tokens = 24;
    p.temperature = 0.0f;
    p.temperature_inc = 0.0f;
    p.beam_size = 5;
    return p;
}

class MicroModel : public ::testing::Test {
protected:
    void load(const std::string& name) {
        auto dir = testing::fixture_dir();
        if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
        m_dir = *dir;
        auto context = Context::from_file(m_dir / (name + ".bin"));
        ASSERT_TRUE(context) << context.error();
        m_context = std::move(*context);
        auto samples = audio::read_samples(m_dir / "speech.wav", kSampleRate);
        ASSERT_TRUE(samples) << samples.error();
        m_samples = std::move(*samples);
    }

    std::vector<TokenData> run(const FullParams& params) {
        auto state = State::create(*m_context);
        auto done = (*state)->full(params, m_samples);
        EXPECT_TRUE(done) << done.error();
        std::vector<TokenData> tokens;
        for (const auto& segment : (*state)->segments())
            tokens.insert(tokens.end(), segment.tokens.begin(), segment.tokens.end());
        return tokens;
    }

    // Feeds `ids` after the prompt and returns, per step, the filtered log-probabilities.
    std::vector<std::vector<float>> teacher_force(const std::vector<Token>& ids) {
        auto state = State::create(*m_context);
        (*state)->compute_mel(m_samples, 4);
        EXPECT_TRUE((*state)->encode(0, 4));
        std::vector<Token> input{50258, 50259, 50359, 50363};
        input.insert(input.end(), ids.begin(), ids.end() - 1);
        EXPECT_TRUE((*state)->decode(input, 0, 4));
        const auto logits = (*state)->logits();
        const LogitsFilter filter(m_context->vocabulary(),
                                  reference_params(SamplingStrategy::Greedy));
        std::vector<std::vector<float>> steps;
        for (size_t i = 0; i < ids.size(); ++i) {
            std::vector<float> row(logits.begin() + (3 + i) * kVocab,
                                   logits.begin() + (4 + i) * kVocab);
            filter.apply(std::span<const Token>(ids.data(), i), row);
            std::vector<float> lp(row.size());
            log_softmax(row, lp);
            steps.push_back(std::move(lp));
        }
        return steps;
    }

    std::filesystem::path m_dir;
    std::unique_ptr<Context> m_context;
    std::vector<float> m_samples;
};

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(MicroModel, F16GreedyGivesTheReferenceTokensExactly) {
    load("micro-f16");
    if (!m_context) return;
    const auto reference = read_json(m_dir / "micro-f16.greedy.json");
    auto state = State::create(*m_context);
    ASSERT_TRUE((*state)->full(reference_params(SamplingStrategy::Greedy), m_samples));
    ASSERT_EQ((*state)->segments().size(), 1u);
    const Segment& segment = (*state)->segments()[0];
    EXPECT_EQ(hex(segment.text), reference["segments"][0]["bytes_hex"].get<std::string>());
    ASSERT_EQ(segment.tokens.size(), 25u);  // max_tokens 24 keeps the 25th token
    for (size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        const auto& ref = reference["tokens"][i];
        EXPECT_EQ(segment.tokens[i].id, ref["id"].get<int>());
        EXPECT_NEAR(segment.tokens[i].p, ref["p"].get<float>(), 1.5e-2f * ref["p"].get<float>());
        EXPECT_NEAR(segment.tokens[i].plog, ref["plog"].get<float>(), 1.5e-2f);
    }
}

struct ForcedCase {
    const char* model;
    const char* run;
    float plog_tolerance;
    bool check_argmax;  // greedy runs: the recorded token is our argmax where the margin is clear
};

class TeacherForcing : public MicroModel, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(TeacherForcing, RecordedTokensGetTheRecordedLogProbabilities) {
    const ForcedCase& c = GetParam();
    load(c.model);
    if (!m_context) return;
    const auto reference = read_json(m_dir / (std::string(c.model) + "." + c.run + ".json"));
    const auto ids = reference["token_ids"].get<std::vector<Token>>();
    const auto steps = teacher_force(ids);
    double sum = 0.0;
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        const float plog = steps[i][ids[i]];
        sum += plog;
        EXPECT_NEAR(plog, reference["tokens"][i]["plog"].get<float>(), c.plog_tolerance);
        if (c.check_argmax && reference["steps_top8"][i]["margin"].get<float>() > 0.25f) {
            EXPECT_EQ(std::max_element(steps[i].begin(), steps[i].end()) - steps[i].begin(),
                      ids[i]);
        }
    }
    EXPECT_NEAR(sum / ids.size(), reference["avg_plog"].get<double>(), c.plog_tolerance);
}

INSTANTIATE_TEST_SUITE_P(Runs, TeacherForcing,
                         ::testing::Values(ForcedCase{"micro-q8_0", "greedy", 0.1f, true},
                                           ForcedCase{"micro-q5_0", "greedy", 0.1f, true},
                                           ForcedCase{"micro-f16", "beam5", 1.5e-2f, false},
                                           ForcedCase{"micro-q8_0", "beam5", 0.1f, false},
                                           ForcedCase{"micro-q5_0", "beam5", 0.1f, false}),
                         [](const auto& info) {
                             std::string name =
                                 std::string(info.param.model) + "_" + info.param.run;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

double mean_plog(const std::vector<TokenData>& tokens) {
    double sum = 0.0;
    for (const auto& t : tokens) sum += t.plog;
    return tokens.empty() ? 0.0 : sum / tokens.size();
}

TEST_F(MicroModel, BeamOfOneIsGreedyAndWiderBeamsScoreAtLeastAsWell) {
    load("micro-f16");
    if (!m_context) return;
    const auto greedy = run(reference_params(SamplingStrategy::Greedy));
    FullParams beam = reference_params(SamplingStrategy::BeamSearch);
    beam.beam_size = 1;
    const auto one = run(beam);
    ASSERT_EQ(one.size(), greedy.size());
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i].id, greedy[i].id);

    beam.beam_size = 5;
    const auto five = run(beam);
    ASSERT_EQ(five.size(), 25u);
    EXPECT_GE(mean_plog(five), mean_plog(greedy) - 1e-6);
    // Patience lets more finished candidates compete; the result can only get better here,
    // because every sequence ends at the token limit.
    beam.patience = 2.0f;
    EXPECT_GE(mean_plog(run(beam)), mean_plog(five) - 1e-6);
}

TEST_F(MicroModel, SuppressionKeepsSpecialAndNonSpeechTokensOut) {
    load("micro-f16");
    if (!m_context) return;
    FullParams params = reference_params(SamplingStrategy::Greedy);
    params.suppress_nst = true;
    params.max_tokens = 40;
    const auto tokens = run(params);
    ASSERT_FALSE(tokens.empty());
    const LogitsFilter filter(m_context->vocabulary(), params);
    const auto& nst = filter.non_speech_tokens();
    for (const auto& t : tokens) {
        EXPECT_LT(t.id, m_context->vocabulary().eot());
        EXPECT_EQ(std::find(nst.begin(), nst.end(), t.id), nst.end()) << t.id;
    }
}

TEST_F(MicroModel, TimestampModeSegmentsAndTokenTimesStayInsideTheAudio) {
    load("micro-f16");
    if (!m_context) return;
    FullParams params = reference_params(SamplingStrategy::Greedy);
    params.no_timestamps = false;
    params.token_timestamps = true;
    params.max_tokens = 0;
    params.max_len = 20;
    auto state = State::create(*m_context);
    ASSERT_TRUE((*state)->full(params, m_samples));
    const int64_t end = 472;  // frames with audio
    ASSERT_FALSE((*state)->segments().empty());
    int64_t last = 0;
    for (const auto& segment : (*state)->segments()) {
        EXPECT_LE(segment.t0, segment.t1);
        EXPECT_LE(segment.t1, end);
        EXPECT_LE(segment.text.size(), 20u + 16u);  // a part ends at the token that crosses 20
        for (const auto& t : segment.tokens) {
            EXPECT_LE(t.t0, t.t1);
            EXPECT_GE(t.t0, last);
            EXPECT_LE(t.t1, end);
            last = t.t0;
        }
    }
}

// The micro model never emits end-of-text, so without max_tokens every window runs into the
// decoder's limit of n_text_ctx / 2 - 4 tokens. Those tokens are the window's text: they make a
// segment that ends with the window, and the next window starts after it.
TEST_F(MicroModel, AWindowAtTheTokenLimitKeepsItsTokensAndSeeksPastIt) {
    load("micro-f16");
    if (!m_context) return;
    const auto reference = read_json(m_dir / "micro-f16.greedy.json");
    const auto reference_ids = reference["token_ids"].get<std::vector<Token>>();
    const int limit = 448 / 2 - 4;
    // Seven copies of the clip: 33 s, so a second, shorter window follows the first.
    std::vector<float> long_audio;
    for (int i = 0; i < 7; ++i)
        long_audio.insert(long_audio.end(), m_samples.begin(), m_samples.end());
    const int64_t end = 1 + (static_cast<int64_t>(long_audio.size()) + 200 - 400) / 160;
    for (auto strategy : {SamplingStrategy::Greedy, SamplingStrategy::BeamSearch}) {
        SCOPED_TRACE(strategy == SamplingStrategy::Greedy ? "greedy" : "beam");
        FullParams params = reference_params(strategy);
        params.max_tokens = 0;
        auto state = State::create(*m_context);
        ASSERT_TRUE((*state)->full(params, m_samples));
        ASSERT_EQ((*state)->segments().size(), 1u);
        const Segment& segment = (*state)->segments()[0];
        EXPECT_EQ(segment.t0, 0);
        EXPECT_EQ(segment.t1, 472);  // the window's end, cut to the audio
        ASSERT_EQ(static_cast<int>(segment.tokens.size()), limit);
        EXPECT_FALSE(segment.text.empty());
        if (strategy == SamplingStrategy::Greedy) {
            for (size_t i = 0; i < reference_ids.size(); ++i)
                EXPECT_EQ(segment.tokens[i].id, reference_ids[i]) << i;
        }

        if (strategy == SamplingStrategy::BeamSearch) continue;  // the seek is shared
        ASSERT_TRUE((*state)->full(params, long_audio));
        const auto& segments = (*state)->segments();
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_EQ(segments[0].t0, 0);
        EXPECT_EQ(segments[0].t1, 3000);
        EXPECT_EQ(segments[1].t0, 3000);
        EXPECT_EQ(segments[1].t1, end);
        for (const auto& s : segments) EXPECT_EQ(static_cast<int>(s.tokens.size()), limit);
    }
}

TEST_F(MicroModel, ShortAudioGivesNoSegmentsAndUnknownLanguageFails) {
    load("micro-f16");
    if (!m_context) return;
    auto state = State::create(*m_context);
    std::vector<float> half_second(8000, 0.01f);
    ASSERT_TRUE((*state)->full(reference_params(SamplingStrategy::Greedy), half_second));
    EXPECT_TRUE((*state)->segments().empty());

    FullParams params = reference_params(SamplingStrategy::Greedy);
    params.language = "xx";
    auto failed = (*state)->full(params, m_samples);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "decode: unknown language 'xx'");
}

TEST_F(MicroModel, NoSpeechWindowsGiveNoSegments) {
    load("micro-f16");
    if (!m_context) return;
    FullParams params = reference_params(SamplingStrategy::Greedy);
    params.max_tokens = 4;
    // Silent (probability above the threshold) and unsure (log-probability below): skipped.
    params.no_speech_thold = 0.0f;
    params.logprob_thold = 0.0f;
    auto state = State::create(*m_context);
    ASSERT_TRUE((*state)->full(params, m_samples));
    EXPECT_TRUE((*state)->segments().empty());
    // Sure enough of the text: kept although the window looks silent.
    params.logprob_thold = -100.0f;
    ASSERT_TRUE((*state)->full(params, m_samples));
    EXPECT_EQ((*state)->segments().size(), 1u);
}

TEST_F(MicroModel, AutoLanguagePicksTheLikeliestLanguage) {
    load("micro-f16");
    if (!m_context) return;
    auto state = State::create(*m_context);
    (*state)->compute_mel(m_samples, 2);
    ASSERT_TRUE((*state)->encode(0, 2));
    auto probs = (*state)->language_probs(2);
    ASSERT_TRUE(probs);
    ASSERT_EQ(probs->size(), 99u);
    const int expected =
        static_cast<int>(std::max_element(probs->begin(), probs->end()) - probs->begin());
    FullParams params = reference_params(SamplingStrategy::Greedy);
    params.language = "auto";
    params.max_tokens = 2;
    ASSERT_TRUE((*state)->full(params, m_samples));
    EXPECT_EQ((*state)->language_id(), expected);
    // The window encoded for detection is the one decoded: the same tokens as naming the
    // detected language up front.
    const std::vector<TokenData> detected = run(params);
    params.language = std::string(Vocabulary::language_code(expected));
    const std::vector<TokenData> named = run(params);
    ASSERT_EQ(detected.size(), named.size());
    for (size_t i = 0; i < named.size(); ++i) {
        EXPECT_EQ(detected[i].id, named[i].id) << i;
        EXPECT_FLOAT_EQ(detected[i].p, named[i].p) << i;
    }
}

TEST_F(MicroModel, AbortFlagEndsTheDecodeBetweenTokens) {
    load("micro-f16");
    if (!m_context) return;
    for (auto strategy : {SamplingStrategy::Greedy, SamplingStrategy::BeamSearch}) {
        auto params = reference_params(strategy);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        params.abort = flag;
        auto state = State::create(*m_context);
        ASSERT_TRUE((*state)->full(params, m_samples));  // an unset flag changes nothing
        flag->store(true);
        auto stopped = (*state)->full(params, m_samples);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "decode: aborted");
    }
}

// The sentence model in true beam search (temperature 0) of every width, with and without
// timestamp tokens: the sentence, each text token at probability 1, and in timestamp mode the
// segment opened by <|0.00|> and closed at the end of the audio. The model of the base
// dimensions (the latency benchmark's) is held to the same at the widths the tiers use.
TEST(SentenceModel, EveryBeamWidthDecodesTheSentence) {
    auto dir = testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    auto samples = audio::read_samples(*dir / "speech.wav", kSampleRate);
    ASSERT_TRUE(samples) << samples.error();
    const int64_t end = 472;  // frames with audio
    struct Case {
        const char* name;
        testing::RandomDims dims;
        std::vector<int> beams;
    };
    for (const Case& c : {Case{"tiny", testing::kRandomTiny, {1, 2, 3, 4, 5}},
                          Case{"base", testing::kRandomBase, {1, 3, 5}}}) {
        SCOPED_TRACE(c.name);
        auto model =
            testing::sentence_model(*dir / "for-tests-ggml-tiny.bin", testing::kSentence, c.dims);
        ASSERT_TRUE(model) << model.error();
        const std::vector<Token> sentence = model->tokens;
        auto file = ModelFile::parse(std::move(model->bytes));
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ((*file)->hparams().n_audio_state, c.dims.n_state);
        auto context = Context::from_model(std::move(*file));
        ASSERT_TRUE(context) << context.error();
        const Vocabulary& v = (*context)->vocabulary();
        for (bool timestamps : {false, true}) {
            for (int beam : c.beams) {
                SCOPED_TRACE(::testing::Message()
                             << "beam " << beam << " timestamps " << timestamps);
                FullParams params;
                params.strategy = SamplingStrategy::BeamSearch;
                params.beam_size = beam;
                params.language = "en";
                params.no_timestamps = !timestamps;
                params.token_timestamps = true;
                params.suppress_nst = true;
                params.temperature = 0.0f;
                auto state = State::create(**context);
                ASSERT_TRUE((*state)->full(params, *samples));
                const auto& segments = (*state)->segments();
                ASSERT_EQ(segments.size(), 1u);
                EXPECT_EQ(segments[0].text, " " + std::string(testing::kSentence));
                EXPECT_EQ(segments[0].t0, 0);
                EXPECT_EQ(segments[0].t1, end);
                std::vector<Token> text;
                for (const auto& t : segments[0].tokens) {
                    if (t.id >= v.eot()) continue;
                    text.push_back(t.id);
                    EXPECT_GT(t.p, 0.999f) << v.text(t.id);
                }
                EXPECT_EQ(text, sentence);
                if (timestamps) {
                    EXPECT_EQ(segments[0].tokens.front().id, v.timestamp_begin());
                    EXPECT_EQ(segments[0].tokens.back().id, v.timestamp_begin() + 1500);
                }
            }
        }
    }
    // A sentence the decoder would not let through is refused when the model is made.
    auto refused = testing::sentence_model(*dir / "for-tests-ggml-tiny.bin", "Call me (maybe)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sentence model: the decoder suppresses \" (\"");
}

}  // namespace
}  // namespace ml::whisper
