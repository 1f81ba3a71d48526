/*
 * Builds the decoding error texts from format strings in messages::text and renders JSON values
 * for them. describe gives the short form of a value that follows "invalid type:" or "invalid
 * value:". It uses format_float for floating-point numbers and quote for strings. The other
 * builders fill these pieces into their templates.
 */
#include "json/messages.h"

#include <cassert>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace json::messages {

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format(text::kInvalidType, unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format(text::kInvalidValue, unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format(text::kInvalidLength, length, expected);
}

std::string missing_field(std::string_view field) {
    return fmt::format(text::kMissingField, field);
}

std::string duplicate_field(std::string_view field) {
    return fmt::format(text::kDuplicateField, field);
}

// As the tests show: one name alone (`low`), two joined with "or", three or more as "one of `a`,
// `b`, `c`". An empty list has its own template with no list.
std::string unknown_variant(std::string_view variant, std::span<const std::string> accepted) {
    switch (accepted.size()) {
        case 0:
            return fmt::format(text::kUnknownVariantNone, variant);
        case 1:
            return fmt::format(text::kUnknownVariant, variant,
                               fmt::format(text::kOneOf1, accepted[0]));
        case 2:
            return fmt::format(text::kUnknownVariant, variant,
                               fmt::format(text::kOneOf2, accepted[0], accepted[1]));
        default: {
            std::string names(text::kOneOfMany);
            for (std::size_t i = 0; i < accepted.size(); ++i) {
                if (i > 0) names += ", ";
                names += fmt::format(text::kOneOf1, accepted[i]);
            }
            return fmt::format(text::kUnknownVariant, variant, names);
        }
    }
}

std::string syntax_error(std::size_t line, std::size_t column) {
    return fmt::format(text::kSyntaxError, line, column);
}

std::string number_out_of_range(std::size_t line, std::size_t column) {
    return fmt::format(text::kNumberOutOfRange, line, column);
}

std::string describe(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        // discarded is described the same as null.
        case Type::discarded:
            return std::string(text::kNull);
        case Type::boolean:
            return fmt::format(text::kBoolean, value.get<bool>());
        case Type::number_integer:
            return describe_integer(value.get<std::int64_t>());
        // A separate unsigned overload prints numbers above the int64 maximum, such as
        // 9223372036854775808, unchanged.
        case Type::number_unsigned:
            return describe_integer(value.get<std::uint64_t>());
        case Type::number_float:
            return fmt::format(text::kFloat, format_float(value.get<double>()));
        case Type::string:
            return fmt::format(text::kStringValue, quote(value.get_ref<const std::string&>()));
        case Type::array:
            return std::string(text::kSequenceValue);
        case Type::object:
            return std::string(text::kMapValue);
        case Type::binary:
            return std::string(text::kBytesValue);
    }
    // Reached only for a type value outside the listed enumerators.
    return std::string(text::kNull);
}

std::string describe_integer(std::int64_t value) {
    return fmt::format(text::kInteger, value);
}

std::string describe_integer(std::uint64_t value) {
    return fmt::format(text::kInteger, value);
}

std::string_view expected_integer(std::size_t bytes, bool is_signed) {
    // Maps 1, 2, 4 and 8 bytes to indexes 0 to 3 of the four-entry name tables.
    std::size_t index = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
    assert(bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8);
    return is_signed ? text::kExpectSigned[index] : text::kExpectUnsigned[index];
}

std::string expected_record(std::string_view name) {
    return fmt::format(text::kExpectRecord, name);
}

std::string expected_record_elements(std::string_view name, std::size_t count) {
    // Adds "s" for every count except 1.
    return fmt::format(text::kExpectRecordElements, name, count, count == 1 ? "" : "s");
}

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The sign comes from the sign bit, not from value < 0, so -0.0 prints as -0.0.
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) return out + "0.0";

    // Shortest round-trip digits, then laid out as positional text while the number has at
    // most 16 integer digits or 5 leading zeros, else as d.ddde±x.
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
    std::string_view scientific(buffer, written.ptr - buffer);
    std::size_t e = scientific.find('e');
    // digits is the significand without its point: 1.5 gives "1.5e+00" and digits "15". A
    // one-digit significand such as "1e+02" has no point, which e > 1 detects.
    std::string digits(1, scientific[0]);
    if (e > 1) digits.append(scientific.substr(2, e - 2));
    std::string_view exponent_text = scientific.substr(e + 1);
    bool negative_exponent = exponent_text.front() == '-';
    // Drops the sign that scientific output always writes before the exponent digits.
    exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (negative_exponent) exponent = -exponent;

    const int length = static_cast<int>(digits.size());
    // kk counts integer digits; k is how many zeros follow the digits before the point.
    const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;
    // Whole numbers up to 16 digits: 100 has digits "1", kk 3 and k 2, giving 100.0.
    if (0 <= k && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    // Works byte by byte, so UTF-8 outside the C1 range is copied through unchanged.
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '\0':
                out += "\\0";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 control characters (U+0080..U+009F) are not printable either.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            // Skips the second byte, which was just printed.
            ++i;
        } else {
            out += text[i];
        }
    }
    out += '"';
    return out;
}

}  // namespace json::messages
