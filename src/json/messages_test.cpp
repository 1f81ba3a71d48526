/*
 * Checks the text builders in json::messages against tables of expected strings: float formatting,
 * quoting, value descriptions, variant lists and record expectations. Each test loops over its
 * cases under SCOPED_TRACE, so a failure names the case that broke.
 */
#include "json/messages.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(JsonMessages, FormatFloatIsShortestWithPointOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The cases mark where format_float changes form. 1e15 still prints in full with ".0", while
    // 1e16 switches to an exponent. Likewise 0.00001 stays decimal while 0.000001 becomes "1e-6".
    // The two large powers of two show that the exponent form keeps only the digits needed to read
    // the value back.
    const Case cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {-9223372036854775808.0, "-9.223372036854776e18"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::messages::format_float(c.value), c.text);
    }
}

TEST(JsonMessages, QuoteEscapesLikeADebugString) {
    struct Case {
        std::string text;
        const char* quoted;
    };
    // The NUL case needs the length-taking std::string constructor, since a plain literal would
    // stop at the embedded zero. DEL, and a control character written as two UTF-8 bytes, are both
    // escaped by code point. The accented letter in the last case passes through unescaped.
    const Case cases[] = {
        {"x", R"("x")"},
        {"", R"("")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nnext\r\tend", R"("line\nnext\r\tend")"},
        {std::string("nul\0byte", 8), R"("nul\0byte")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"\x7f", R"("\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},
        {"it's caf\xc3\xa9", "\"it's caf\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(json::messages::quote(c.text), c.quoted);
    }
}

TEST(JsonMessages, DescribeNamesEachKindOfValue) {
    struct Case {
        nlohmann::json value;
        const char* text;
    };
    // Integers are described the same whether parsed or constructed. 18446744073709551615 checks
    // that an unsigned value beyond int64 prints without wrapping. "1e2" parses as floating point,
    // so it reads "100.0" through format_float rather than as an integer.
    const Case cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {nlohmann::json::parse("5"), "integer `5`"},
        {5, "integer `5`"},
        {-5, "integer `-5`"},
        {nlohmann::json::parse("18446744073709551615"), "integer `18446744073709551615`"},
        {1.5, "floating point `1.5`"},
        {nlohmann::json::parse("1e2"), "floating point `100.0`"},
        {"x", R"(string "x")"},
        {nlohmann::json::array(), "sequence"},
        {nlohmann::json::object(), "map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::messages::describe(c.value), c.text);
    }
}

TEST(JsonMessages, UnknownVariantListsAcceptedNames) {
    struct Case {
        std::vector<std::string> accepted;
        const char* text;
    };
    // The four cases cover each form unknown_variant chooses by count: no variants, one, two
    // joined by "or", and three listed after "one of ".
    const Case cases[] = {
        {{}, "unknown variant `x`, there are no variants"},
        {{"A"}, "unknown variant `x`, expected `A`"},
        {{"A", "B"}, "unknown variant `x`, expected `A` or `B`"},
        {{"A", "B", "C"}, "unknown variant `x`, expected one of `A`, `B`, `C`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::messages::unknown_variant("x", c.accepted), c.text);
    }
}

TEST(JsonMessages, RecordExpectationsCountElements) {
    // The counts 1 and 10 check the singular "element" for one and the plural for ten.
    EXPECT_EQ(json::messages::expected_record("Notice"), "struct Notice");
    EXPECT_EQ(json::messages::expected_record_elements("Notice", 1),
              "struct Notice with 1 element");
    EXPECT_EQ(json::messages::expected_record_elements("Notice", 10),
              "struct Notice with 10 elements");
}

}  // namespace
