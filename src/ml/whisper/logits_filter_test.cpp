#include "ml/whisper/logits_filter.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace ml::whisper
