/*
 * Tests parse_strict end to end. An accepted text must yield the same document as nlohmann's plain
 * parse, and a key repeated in one object is refused by name. Syntax errors report a line and
 * column, and nesting beyond kMaxDepth is refused whatever the container kind. The kind of each
 * number must survive into decoding.
 */
#include "json/parse_strict.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/decode.h"

namespace {

TEST(JsonParseStrict, BuildsTheSameDocumentAsAPlainParse) {
    const char* text = R"({"a": [1, -2, 3.5, "x", true, null, {"b": {}}], "c": {"d": []},
                          "e": 18446744073709551615})";
    auto parsed = json::parse_strict(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // Comparing against nlohmann::json::parse shows the builder places every value where the
    // library's own parser would. The check on "e" shows the largest uint64 stays unsigned rather
    // than becoming floating point.
    EXPECT_EQ(*parsed, nlohmann::json::parse(text));
    EXPECT_TRUE((*parsed)["e"].is_number_unsigned());
    EXPECT_EQ(json::parse_strict(" 5 ").value(), 5);
}

TEST(JsonParseStrict, RefusesAKeyRepeatedInOneObject) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // Duplicates are refused per object: the same key in a nested object or in a sibling object is
    // accepted. Keys are compared case-sensitively, so "a" and "A" do not clash.
    const Case cases[] = {
        {R"({"a": 1, "a": 2})", "duplicate field `a`"},
        {R"({"a": 1, "b": 2, "a": 1})", "duplicate field `a`"},
        {R"({"x": {"k": 1, "k": {}}})", "duplicate field `k`"},
        {R"([{"k": 1}, {"k": 2, "k": 3}])", "duplicate field `k`"},
        {R"({"k": 1, "x": {"k": 1}})", "ok"},
        {R"([{"k": 1}, {"k": 2}])", "ok"},
        {R"({"a": 1, "A": 2})", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = json::parse_strict(c.text);
        EXPECT_EQ(parsed ? "ok" : parsed.error(), c.outcome);
    }
}

TEST(JsonParseStrict, SyntaxErrorsGiveTheirPosition) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "invalid JSON at line 1 column 0"},
        {"{x", "invalid JSON at line 1 column 2"},
        {R"({"a": 1,})", "invalid JSON at line 1 column 9"},
        {"[1, 2", "invalid JSON at line 1 column 5"},
        {"1 2", "invalid JSON at line 1 column 3"},
        {"[1]\n\n  x", "invalid JSON at line 3 column 3"},
        {"// note\n1", "invalid JSON at line 1 column 1"},
        {"[01]", "invalid JSON at line 1 column 3"},
        {"NaN", "invalid JSON at line 1 column 1"},
        {"\"\xff\"", "invalid JSON at line 1 column 2"},
        {"[1e400]", "number out of range at line 1 column 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = json::parse_strict(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(JsonParseStrict, LimitsNestingDepth) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse_strict(nested(json::kMaxDepth)));
    EXPECT_EQ(json::parse_strict(nested(json::kMaxDepth + 1)).error(), "recursion limit exceeded");
    // Deep enough to exhaust the stack if it were built and destroyed recursively.
    EXPECT_EQ(json::parse_strict(nested(1'000'000)).error(), "recursion limit exceeded");
    std::string objects;
    // The loop opens kMaxDepth + 1 objects and never closes them. The depth check fires at the
    // last opening, before the text runs out, so the limit error is reported rather than a syntax
    // error.
    for (int i = 0; i <= json::kMaxDepth; ++i) objects += R"({"k":)";
    EXPECT_EQ(json::parse_strict(objects).error(), "recursion limit exceeded");
}

TEST(JsonParseStrict, NumbersKeepTheirKind) {
    // A fraction written as 1.0 stays floating point and is refused where an integer is due.
    EXPECT_EQ(json::decode<std::uint32_t>(json::parse_strict("1.0").value()).error(),
              "invalid type: floating point `1.0`, expected u32");
    EXPECT_EQ(json::decode<std::uint32_t>(json::parse_strict("-1").value()).error(),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(json::decode<std::uint32_t>(json::parse_strict("7").value()).value(), 7u);
    // "-0" arrives as a negative integer zero, which the builder stores as -0.0. It is therefore
    // refused as floating point where u32 is due, yet compares equal to 0.0 when decoded as a
    // double.
    EXPECT_EQ(json::decode<std::uint32_t>(json::parse_strict("-0").value()).error(),
              "invalid type: floating point `-0.0`, expected u32");
    EXPECT_EQ(json::decode<double>(json::parse_strict("[-0]").value()[0]).value(), 0.0);
}

}  // namespace
