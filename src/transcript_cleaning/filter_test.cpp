#include "transcript_cleaning/filter.h"

#include <gtest/gtest.h>

namespace transcript_cleaning {
namespace {

TEST(CleaningFilter, EveryRejectionAndWhatPasses) {
    struct Case {
        std::string raw;
        std::string cleaned;
        bool kept;
    };
    const Case cases[] = {
        {"確認しました", "Confirmed.", false},   // script drift
        {"좋습니다", "良いです", false},         // Hangul to kana only
        {"abcdefghij", "abcdefg", false},        // 7 of 10: ratio 0.70
        {"abcdefghij", "abcdefghijkl", true},    // 12 of 10 passes the length check
        {"abcdefghij", "abcdefghijklm", false},  // 13 of 10
        {"abcdefghi", "abcdefghixyzz", true},    // no length check below 10 characters
        {"We need 1,000 units", "We need 1000 units", false},
        {"3時に集合", "3分に集合", false},
        {"no digits at all", "no digits at all 42", true},
        {"行きます", "行きません", false},  // added negation
        {"행복합니다", "행복하지 않습니다", false},
        {"abcd", "abxy", false},            // bigram similarity 0.2
        {"short", "", true},                // nothing to check against
        {"１２時です", "12時です", false},  // full-width digits are digits
    };
    for (const auto& c : cases) {
        auto kept = filter_cleaned_segments({{7, c.cleaned}}, {{7, c.raw}});
        EXPECT_EQ(kept.size() == 1, c.kept) << c.raw << " -> " << c.cleaned;
    }
    // Checks that pass on their own, where a later check would still reject.
    EXPECT_TRUE(validate_script_preservation("会議です", "회의입니다"));
    EXPECT_TRUE(validate_number_preservation("5万円です", "5万です"));
    EXPECT_TRUE(validate_no_added_negation("I will go now", "I will not go now"));
    // An index that names no segment is kept unchecked.
    EXPECT_EQ(filter_cleaned_segments({{9, "Confirmed."}}, {{7, "確認しました"}}).size(), 1u);
}

TEST(CleaningFilter, Helpers) {
    EXPECT_EQ(extract_raw_numbers("1,000 and ３"), (std::vector<std::string>{"1", "000", "３"}));
    EXPECT_EQ(extract_numeric_expressions("5万円 and 1,000人 3時30分"),
              (std::vector<std::string>{"5万円", "1,000人", "3時30分"}));
    EXPECT_EQ(normalize_numeric_expr("100ドル"), "100");
    EXPECT_EQ(normalize_numeric_expr("5€$"), "5");
    EXPECT_DOUBLE_EQ(char_bigram_similarity("same", "same"), 1.0);
    EXPECT_DOUBLE_EQ(char_bigram_similarity("abcd", "abxy"), 0.2);
    EXPECT_DOUBLE_EQ(char_bigram_similarity("a", "xyz"), 1.0);
}

}  // namespace
}  // namespace transcript_cleaning
