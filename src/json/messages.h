#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Every text the JSON decoding produces. The dispatcher and the interface match on these texts,
// so they live in this one table and are built only by the functions below.
namespace json::messages {

namespace text {
// Forms of an error; {} are filled in order.
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
inline constexpr std::string_view kInvalidLength = "invalid length {}, expected {}";
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";
inline constexpr std::string_view kUnknownVariant = "unknown variant `{}`, expected {}";
inline constexpr std::string_view kUnknownVariantNone =
    "unknown variant `{}`, there are no variants";
inline constexpr std::string_view kSyntaxError = "invalid JSON at line {} column {}";
inline constexpr std::string_view kNumberOutOfRange = "number out of range at line {} column {}";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// What a value was found to be.
inline constexpr std::string_view kNull = "null";
inline constexpr std::string_view kBoolean = "boolean `{}`";
inline constexpr std::string_view kInteger = "integer `{}`";
inline constexpr std::string_view kFloat = "floating point `{}`";
inline constexpr std::string_view kStringValue = "string {}";
inline constexpr std::string_view kSequenceValue = "sequence";
inline constexpr std::string_view kMapValue = "map";
inline constexpr std::string_view kBytesValue = "byte array";
inline constexpr std::string_view kUnitVariant = "unit variant";

// What was expected.
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectPath = "a path without NUL characters";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectUnit = "unit";
inline constexpr std::string_view kExpectEnum = "string or map";
inline constexpr std::string_view kExpectSingleKeyMap = "map with a single key";
inline constexpr std::string_view kExpectNewtypeVariant = "newtype variant";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";
inline constexpr std::string_view kExpectRecord = "struct {}";
inline constexpr std::string_view kExpectRecordElements = "struct {} with {} element{}";
inline constexpr std::string_view kExpectSigned[] = {"i8", "i16", "i32", "i64"};
inline constexpr std::string_view kExpectUnsigned[] = {"u8", "u16", "u32", "u64"};
inline constexpr std::string_view kExpectF32 = "f32";
inline constexpr std::string_view kExpectF64 = "f64";
// Accepted variant names: one, two, or more.
inline constexpr std::string_view kOneOf1 = "`{}`";
inline constexpr std::string_view kOneOf2 = "`{}` or `{}`";
inline constexpr std::string_view kOneOfMany = "one of ";
}  // namespace text

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// Names the accepted variants in declaration order.
std::string unknown_variant(std::string_view variant, std::span<const std::string> accepted);
// Line and column count from 1.
std::string syntax_error(std::size_t line, std::size_t column);
std::string number_out_of_range(std::size_t line, std::size_t column);

// What a value is, as the error texts name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);
std::string describe_integer(std::int64_t value);
std::string describe_integer(std::uint64_t value);

// "i8" ... "i64", "u8" ... "u64". Requires: bytes is 1, 2, 4 or 8.
std::string_view expected_integer(std::size_t bytes, bool is_signed);
// "struct Name".
std::string expected_record(std::string_view name);
// "struct Name with 3 elements".
std::string expected_record_elements(std::string_view name, std::size_t count);

// The shortest text that reads back as `value`, always with a decimal point or an exponent:
// "1.0", "1.5", "0.0001", "1e-7", "1e21", "1.5e300", "NaN", "inf".
std::string format_float(double value);
// `text` in double quotes; quotes, backslashes and control characters escaped
// ("\n", "\0", "\u{1b}").
std::string quote(std::string_view text);

}  // namespace json::messages
