/*
 * Table-driven tests of json::decode<T>, which turns an nlohmann::json value into a C++ type or an
 * error text. Each row parses a JSON text, runs outcome<T> on it and compares the text returned,
 * so a test fixes both whether a type is accepted and the exact error wording. A wrong JSON kind
 * gives "invalid type: <what came>, expected <what was wanted>", and a right kind out of range
 * gives "invalid value: ...". Other tests call decode directly to check that accepted values keep
 * their content.
 */
#include "json/decode.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The decoding error for `text`, or "ok".
template <class T>
std::string outcome(const nlohmann::json& value) {
    // A success becomes "ok" and the decoded value is dropped, so rows of different T fit one
    // table; content is checked only where json::decode is called directly.
    auto decoded = json::decode<T>(value);
    return decoded ? "ok" : decoded.error();
}

// The decoder is a plain function pointer, so each row names an instantiation such as
// outcome<bool> rather than a lambda.
struct Case {
    const char* text;  // parsed as JSON
    std::string (*run)(const nlohmann::json&);
    const char* outcome;
};

void run_cases(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        // All rows share one EXPECT line, so the JSON text labels which row failed.
        SCOPED_TRACE(c.text);
        // parse throws on malformed text, so every row must be valid JSON; only decoding is meant
        // to fail.
        EXPECT_EQ(c.run(nlohmann::json::parse(c.text)), c.outcome);
    }
}

// Each target type is tried against the other JSON kinds. The unexpected value is shown with its
// text where it has one (integer `5`, string "true"), and by kind alone for null, sequence and
// map.
TEST(JsonDecode, WrongTypesNameWhatCameAndWhatWasExpected) {
    // Floats are refused for integer types even when integral: "1.0" and "1e2" are stored as
    // floating point, and "1e2" is printed back as `100.0`. Integers are accepted for double and
    // float.
    run_cases({
        {"true", outcome<bool>, "ok"},
        {R"("true")", outcome<bool>, R"(invalid type: string "true", expected a boolean)"},
        {"1", outcome<bool>, "invalid type: integer `1`, expected a boolean"},
        {"null", outcome<bool>, "invalid type: null, expected a boolean"},
        {R"("x")", outcome<std::string>, "ok"},
        {"5", outcome<std::string>, "invalid type: integer `5`, expected a string"},
        {"-5", outcome<std::string>, "invalid type: integer `-5`, expected a string"},
        {"1.5", outcome<std::string>, "invalid type: floating point `1.5`, expected a string"},
        {"null", outcome<std::string>, "invalid type: null, expected a string"},
        {"false", outcome<std::string>, "invalid type: boolean `false`, expected a string"},
        {"[]", outcome<std::string>, "invalid type: sequence, expected a string"},
        {"{}", outcome<std::string>, "invalid type: map, expected a string"},
        {"1.5", outcome<std::uint32_t>, "invalid type: floating point `1.5`, expected u32"},
        {"1.0", outcome<std::uint32_t>, "invalid type: floating point `1.0`, expected u32"},
        {"1e2", outcome<std::int64_t>, "invalid type: floating point `100.0`, expected i64"},
        {R"("5")", outcome<std::int32_t>, R"(invalid type: string "5", expected i32)"},
        {"true", outcome<std::uint8_t>, "invalid type: boolean `true`, expected u8"},
        {"null", outcome<std::uint64_t>, "invalid type: null, expected u64"},
        {"5", outcome<double>, "ok"},
        {"-5", outcome<double>, "ok"},
        {R"("1")", outcome<double>, R"(invalid type: string "1", expected f64)"},
        {"null", outcome<float>, "invalid type: null, expected f32"},
        {"[1]", outcome<float>, "invalid type: sequence, expected f32"},
    });
}

// Each width is probed at its bounds: the bound is accepted and one past it is an "invalid value"
// naming the integer as written. Up to 64 bits the JSON kind is right and only the range is wrong.
TEST(JsonDecode, IntegersAreCheckedAgainstTheirWidth) {
    run_cases({
        {"-128", outcome<std::int8_t>, "ok"},
        {"127", outcome<std::int8_t>, "ok"},
        {"128", outcome<std::int8_t>, "invalid value: integer `128`, expected i8"},
        {"-129", outcome<std::int8_t>, "invalid value: integer `-129`, expected i8"},
        {"255", outcome<std::uint8_t>, "ok"},
        {"256", outcome<std::uint8_t>, "invalid value: integer `256`, expected u8"},
        {"-1", outcome<std::uint8_t>, "invalid value: integer `-1`, expected u8"},
        {"-32768", outcome<std::int16_t>, "ok"},
        {"32768", outcome<std::int16_t>, "invalid value: integer `32768`, expected i16"},
        {"65535", outcome<std::uint16_t>, "ok"},
        {"65536", outcome<std::uint16_t>, "invalid value: integer `65536`, expected u16"},
        {"-2147483648", outcome<std::int32_t>, "ok"},
        {"-2147483649", outcome<std::int32_t>,
         "invalid value: integer `-2147483649`, expected i32"},
        {"2147483648", outcome<std::int32_t>, "invalid value: integer `2147483648`, expected i32"},
        {"0", outcome<std::uint32_t>, "ok"},
        {"4294967295", outcome<std::uint32_t>, "ok"},
        {"4294967296", outcome<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
        {"-1", outcome<std::uint32_t>, "invalid value: integer `-1`, expected u32"},
        {"9223372036854775807", outcome<std::int64_t>, "ok"},
        {"-9223372036854775808", outcome<std::int64_t>, "ok"},
        {"9223372036854775808", outcome<std::int64_t>,
         "invalid value: integer `9223372036854775808`, expected i64"},
        // Beyond 64 bits a number is read as floating point.
        {"-9223372036854775809", outcome<std::int64_t>,
         "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"18446744073709551615", outcome<std::uint64_t>, "ok"},
        {"18446744073709551616", outcome<std::uint64_t>,
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"-1", outcome<std::uint64_t>, "invalid value: integer `-1`, expected u64"},
        {"-1", outcome<long long>, "ok"},
        {"-1", outcome<unsigned long long>, "invalid value: integer `-1`, expected u64"},
    });
}

// Values built in code take the other storage branch than parsed ones, so both branches of
// decode_signed and decode_unsigned are reached.
TEST(JsonDecode, IntegersBuiltInCodeAreCheckedToo) {
    // nlohmann::json holds a positive int from code as signed, a parsed one as unsigned.
    EXPECT_EQ(json::decode<std::uint32_t>(nlohmann::json(7)).value(), 7u);
    // A signed 300 exceeds the u8 maximum of 255, so the error is about the value, not the type.
    EXPECT_EQ(outcome<std::uint8_t>(nlohmann::json(300)),
              "invalid value: integer `300`, expected u8");
    // An unsigned 200 exceeds the i8 maximum of 127.
    EXPECT_EQ(outcome<std::int8_t>(nlohmann::json(std::uint64_t{200})),
              "invalid value: integer `200`, expected i8");
}

// Checks the edges arrive unchanged: the lowest i8, the highest u64, an integer widened to double,
// a float, and a string with non-ASCII bytes.
TEST(JsonDecode, ValuesComeThroughIntact) {
    EXPECT_EQ(json::decode<std::int8_t>(nlohmann::json::parse("-128")).value(), -128);
    EXPECT_EQ(json::decode<std::uint64_t>(nlohmann::json::parse("18446744073709551615")).value(),
              18446744073709551615ull);
    EXPECT_EQ(json::decode<double>(nlohmann::json::parse("-5")).value(), -5.0);
    // 0.25 is exact in float, so exact equality holds.
    EXPECT_EQ(json::decode<float>(nlohmann::json::parse("0.25")).value(), 0.25f);
    EXPECT_EQ(json::decode<std::string>(nlohmann::json("caf\xc3\xa9")).value(), "caf\xc3\xa9");
    EXPECT_FALSE(json::decode<bool>(nlohmann::json(false)).value());
}

// Each element goes through the element type's own decoder, and the first failing element's error
// is returned as is, with no index or key added. null is an empty optional but a wrong type for a
// vector or map.
TEST(JsonDecode, ContainersDecodeEachElement) {
    // A string is refused as a byte vector rather than read as bytes, and decoding to
    // nlohmann::json accepts any value.
    run_cases({
        {"null", outcome<std::optional<std::uint32_t>>, "ok"},
        {"5", outcome<std::optional<std::uint32_t>>, "ok"},
        {R"("x")", outcome<std::optional<std::uint32_t>>,
         R"(invalid type: string "x", expected u32)"},
        {"[0, 255]", outcome<std::vector<std::uint8_t>>, "ok"},
        {"[]", outcome<std::vector<std::uint8_t>>, "ok"},
        {"[1, 256]", outcome<std::vector<std::uint8_t>>,
         "invalid value: integer `256`, expected u8"},
        {"[-1]", outcome<std::vector<std::uint8_t>>, "invalid value: integer `-1`, expected u8"},
        {R"("abc")", outcome<std::vector<std::uint8_t>>,
         R"(invalid type: string "abc", expected a sequence)"},
        {"{}", outcome<std::vector<std::string>>, "invalid type: map, expected a sequence"},
        {"null", outcome<std::vector<std::string>>, "invalid type: null, expected a sequence"},
        {R"(["a", 1])", outcome<std::vector<std::string>>,
         "invalid type: integer `1`, expected a string"},
        {"[1, null]", outcome<std::vector<std::optional<std::int32_t>>>, "ok"},
        {R"({"a": "b"})", outcome<std::map<std::string, std::string>>, "ok"},
        {R"({"a": 1})", outcome<std::map<std::string, std::string>>,
         "invalid type: integer `1`, expected a string"},
        {"[]", outcome<std::map<std::string, std::string>>,
         "invalid type: sequence, expected a map"},
        {R"([1, "x", {"k": null}])", outcome<nlohmann::json>, "ok"},
    });
}

// The map compares equal whatever the key order in the text, and the integer 2 becomes 2.0 under
// double.
TEST(JsonDecode, ContainersKeepTheirContent) {
    auto bytes = json::decode<std::vector<std::uint8_t>>(nlohmann::json::parse("[0, 127, 255]"));
    EXPECT_EQ(bytes.value(), (std::vector<std::uint8_t>{0, 127, 255}));
    auto map =
        json::decode<std::map<std::string, double>>(nlohmann::json::parse(R"({"b": 2, "a": 1.5})"));
    EXPECT_EQ(map.value(), (std::map<std::string, double>{{"a", 1.5}, {"b", 2.0}}));
    auto optional = json::decode<std::optional<std::string>>(nlohmann::json(nullptr));
    EXPECT_EQ(optional.value(), std::nullopt);
    auto any = nlohmann::json::parse(R"({"k": [1, 2.5, "x"]})");
    // Decoding to nlohmann::json returns a value equal to the input.
    EXPECT_EQ(json::decode<nlohmann::json>(any).value(), any);
}

}  // namespace

// json::PathText accepts any string, the empty one included, except one holding a NUL byte; the
// refused string is quoted with the NUL shown as \0. Non-strings get the ordinary string type
// error.
TEST(JsonDecode, PathsRefuseANul) {
    run_cases({
        {R"("/home/u/meeting_minutes.db")", outcome<json::PathText>, "ok"},
        {R"("")", outcome<json::PathText>, "ok"},
        {R"("/etc/passwd\u0000.db")", outcome<json::PathText>,
         "invalid value: string \"/etc/passwd\\0.db\", expected a path without NUL characters"},
        {"5", outcome<json::PathText>, "invalid type: integer `5`, expected a string"},
    });
}
