#include "whisper_engine/repetition_filter.h"

#include <gtest/gtest.h>

namespace whisper_engine {
namespace {

TEST(RepetitionFilter, CleansAsTheTableSays) {
    struct Case {
        const char* input;
        const char* output;
    } cases[] = {
        {"", ""},
        {"Thanks for watching!", ""},
        {"THANK YOU FOR WATCHING", ""},
        {"applauses", ""},
        {"so um um um yes", ""},
        {"the the the meeting starts now", "the meeting starts now"},
        {"we will we will rock you", "we will rock you"},
        {"hello hello hello", "hello"},
        {"we go we go we go", "we go we go"},
        {"yes no yes no yes no maybe", "yes no yes no maybe"},
        {"ok ok ok ok ok ok", ""},
        {"aaaa aaaa aaaa", ""},
        {"aaaa aaaa", "aaaa aaaa"},
        {"two  words", "two  words"},                       // under 3 words: byte for byte
        {"  three   spaced words ", "three spaced words"},  // from 3 words: single spaces
        {"Yes yes", "Yes yes"},
        {"Yes yes YES no", "Yes yes YES no"},  // ratio 0.5 passes
        {"go, go, go", "go, go"},
        {"a b c d e f g h i j", "a b c d e f g h i j"},
        {"Über über ÜBER über über", ""},  // lower-casing is Unicode: one word, many times
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_repetitive_text(c.input), c.output);
    }
}

TEST(RepetitionFilter, RatioAtExactlySevenTenthsPasses) {
    // Ten words, three distinct: (10 − 3) / 10 = 0.7, kept; the test is strictly greater.
    const char* text = "alpha beta alpha gamma alpha beta gamma alpha gamma beta";
    EXPECT_FLOAT_EQ(calculate_repetition_ratio(text), 0.7f);
    EXPECT_EQ(clean_repetitive_text(text), text);
    // One more repeat tips it over.
    EXPECT_EQ(
        clean_repetitive_text("alpha beta alpha gamma alpha beta gamma alpha gamma beta alpha"),
        "");
    EXPECT_FLOAT_EQ(calculate_repetition_ratio("Yes yes YES no"), 0.5f);
    EXPECT_FLOAT_EQ(calculate_repetition_ratio(""), 0.0f);
}

}  // namespace
}  // namespace whisper_engine
