#include "ml/whisper/token_times.h"

#include <gtest/gtest.h>

namespace ml::whisper {
namespace {

Vocabulary vocabulary() {
    std::vector<std::string> tokens(50257);
    tokens[1] = " a";          // 2 bytes
    tokens[2] = " bbbbbb";     // 7 bytes
    tokens[3] = " ccccccccc";  // 10 bytes
    return Vocabulary(tokens, 51865);
}

Segment segment(std::vector<Token> ids, int64_t t0, int64_t t1) {
    Segment s;
    s.t0 = t0;
    s.t1 = t1;
    for (Token id : ids) {
        TokenData t;
        t.id = id;
        s.tokens.push_back(t);
    }
    return s;
}

TEST(TokenTimes, TextTokensShareTheSpanByLengthAndStopAtTheAudioEnd) {
    const Vocabulary v = vocabulary();
    // 19 bytes over 0..190; the segment claims 3000 but the audio ends at 190.
    Segment s = segment({1, 2, v.eot(), 3}, 0, 3000);
    assign_token_times(s, v, 0, 190);
    const int64_t expected[][2] = {{0, 20}, {20, 90}, {90, 90}, {90, 190}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.tokens[i].t0, expected[i][0]);
        EXPECT_EQ(s.tokens[i].t1, expected[i][1]);
    }
}

TEST(TokenTimes, TimestampTokensAnchorTheTextBetweenThem) {
    const Vocabulary v = vocabulary();
    const Token beg = v.timestamp_begin();
    // Window at 1000: <|0.00|> a bbbbbb <|1.00|> <|1.00|> ccccccccc <|2.00|>
    Segment s = segment({beg, 1, 2, beg + 50, beg + 50, 3, beg + 100}, 1000, 1200);
    assign_token_times(s, v, 1000, 5000);
    EXPECT_EQ(s.tokens[0].t0, 1000);
    EXPECT_EQ(s.tokens[1].t0, 1000);
    EXPECT_EQ(s.tokens[2].t1, 1100);
    EXPECT_EQ(s.tokens[3].t0, 1100);
    EXPECT_EQ(s.tokens[5].t0, 1100);
    EXPECT_EQ(s.tokens[5].t1, 1200);
    EXPECT_EQ(s.tokens[6].t0, 1200);
}

TEST(TokenTimes, LongSegmentsSplitAtTokenBoundaries) {
    const Vocabulary v = vocabulary();
    Segment s = segment({3, 3, 1, 2}, 0, 400);
    s.text = " ccccccccc ccccccccc a bbbbbb";
    assign_token_times(s, v, 0, 400);
    const auto parts = wrap_segment(s, v, 12);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].text, " ccccccccc");
    EXPECT_EQ(parts[1].text, " ccccccccc a");
    EXPECT_EQ(parts[2].text, " bbbbbb");
    EXPECT_EQ(parts[0].t0, 0);
    EXPECT_EQ(parts[0].t1, parts[1].t0);
    EXPECT_EQ(parts[2].t1, 400);
}

}  // namespace
}  // namespace ml::whisper
