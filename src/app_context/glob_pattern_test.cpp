/*
 * Table-driven tests for GlobPattern: each pattern must parse and then match, or fail to match,
 * its whole text, and malformed patterns must be refused with the exact error text.
 */
#include "app_context/glob_pattern.h"

#include <gtest/gtest.h>

namespace app_context {
namespace {

TEST(GlobPattern, MatchesWholeTexts) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "mainx", false},
        {"main", "xmain", false},
        {"main", "Main", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything", true},
        {"dictation-*", "dictation-pill", true},
        {"dictation-*", "dictation", false},
        {"*-widget", "dictation-widget", true},
        {"a*b*c", "axxbyybzzc", true},
        {"a*b*c", "axxbyyzz", false},
        {"?ain", "main", true},
        {"?ain", "ain", false},
        {"[mp]ain", "pain", true},
        {"[!mp]ain", "pain", false},
        {"[!mp]ain", "rain", true},
        {"win-[0-9]", "win-7", true},
        {"win-[0-9]", "win-x", false},
        {"[]]", "]", true},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"https://*.murnavel.app/*", "https://api.murnavel.app/x", true},
    };
    for (const auto& c : cases) {
        // Labels any failure inside this iteration with the pattern and text being checked.
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        auto pattern = GlobPattern::parse(c.pattern);
        // ASSERT ends the test on a parse failure instead of dereferencing an error Result.
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->matches(c.text), c.matches);
    }
}

TEST(GlobPattern, RefusesUnclosedClassesAndTrailingEscapes) {
    EXPECT_EQ(GlobPattern::parse("main[").error(), "invalid glob pattern `main[`: unclosed `[`");
    // The '!' and the ']' right after it are both taken as class content, so nothing is left to
    // close the class.
    EXPECT_EQ(GlobPattern::parse("[!]").error(), "invalid glob pattern `[!]`: unclosed `[`");
    EXPECT_EQ(GlobPattern::parse("main\\").error(),
              "invalid glob pattern `main\\`: trailing backslash");
}

}  // namespace
}  // namespace app_context
