/*
 * Tests SemanticVersion parsing, printing and ordering. Valid texts must parse into the expected
 * fields and print back unchanged. Malformed texts must fail with the exact message, showing which
 * check fires for each form. A chain of versions checks precedence pairwise, and a last check
 * shows build metadata does not affect equality.
 */
#include "app_context/semantic_version.h"

#include <gtest/gtest.h>

namespace app_context {
namespace {

TEST(SemanticVersion, ParsesValidTexts) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        const char* pre_release;
        const char* build;
    };
    // The last case is 2^64−1, the largest major that fits the 64-bit field; one more fails as too
    // large in the next test.
    const Case cases[] = {
        {"1.5.19", 1, 5, 19, "", ""},
        {"0.0.0", 0, 0, 0, "", ""},
        {"10.20.30-rc.1", 10, 20, 30, "rc.1", ""},
        {"1.0.0-alpha-beta+exp.sha.5114f85", 1, 0, 0, "alpha-beta", "exp.sha.5114f85"},
        {"1.0.0+001", 1, 0, 0, "", "001"},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = SemanticVersion::parse(c.text);
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre_release, c.pre_release);
        EXPECT_EQ(version->build, c.build);
        // Round-trip check: to_string must reproduce the input exactly, including a build such as
        // "001".
        EXPECT_EQ(version->to_string(), c.text);
    }
}

TEST(SemanticVersion, RefusesMalformedTextsNamingTheCause) {
    struct Case {
        const char* text;
        const char* message;
    };
    // "v1.5.19" fails on the digit check of major; "1..19" reports minor because parts are checked
    // left to right and the empty one is second; "1.5.19-" leaves an empty pre-release list.
    const Case cases[] = {
        {"1.5", "invalid semantic version `1.5`: expected major.minor.patch"},
        {"1.5.19.2", "invalid semantic version `1.5.19.2`: expected major.minor.patch"},
        {"", "invalid semantic version ``: expected major.minor.patch"},
        {"v1.5.19", "invalid semantic version `v1.5.19`: major version is not a number"},
        {"01.5.19", "invalid semantic version `01.5.19`: major version has a leading zero"},
        {"1.5.x", "invalid semantic version `1.5.x`: patch version is not a number"},
        {"1..19", "invalid semantic version `1..19`: minor version is not a number"},
        {"1.5.19-", "invalid semantic version `1.5.19-`: empty pre-release identifier"},
        {"1.5.19-rc..1", "invalid semantic version `1.5.19-rc..1`: empty pre-release identifier"},
        {"1.5.19-01",
         "invalid semantic version `1.5.19-01`: numeric pre-release identifier has a leading "
         "zero"},
        {"1.5.19+", "invalid semantic version `1.5.19+`: empty build metadata identifier"},
        {"1.5.19-r_c", "invalid semantic version `1.5.19-r_c`: invalid character in pre-release"},
        {"18446744073709551616.0.0",
         "invalid semantic version `18446744073709551616.0.0`: major version is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = SemanticVersion::parse(c.text);
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error(), c.message);
    }
}

// The list covers each precedence rule: numeric before alphanumeric, numeric comparison of "2" and
// "11", prefix lists first, and a pre-release below its release.
TEST(SemanticVersion, OrdersByPrecedence) {
    // Each text is strictly lower than the next.
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.5.9",        "1.5.19-rc.1",   "1.5.19",           "1.5.20",
                               "1.10.0",       "2.0.0"};
    // Adjacent pairs only; with strict ordering each pair, checked both ways, implies the whole
    // chain ascends.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto lower = SemanticVersion::parse(ascending[i]);
        auto higher = SemanticVersion::parse(ascending[i + 1]);
        ASSERT_TRUE(lower && higher);
        EXPECT_LT(*lower, *higher);
        EXPECT_GT(*higher, *lower);
    }
    // Build metadata takes no part in precedence, so these compare equal despite different text.
    EXPECT_EQ(*SemanticVersion::parse("1.5.19+build.7"), *SemanticVersion::parse("1.5.19"));
}

}  // namespace
}  // namespace app_context
