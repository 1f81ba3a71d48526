/*
 * Out-of-line helpers that inspect an nlohmann::json value for the decoding templates: kind checks
 * for arrays and objects, member iteration that stops at the first failure, and integer reads
 * checked against a target range. Every refusal is built by json::messages, as an invalid-type
 * text when the JSON kind is wrong and an invalid-value text when an integer is out of range.
 */
#include "json/detail/access.h"

#include <nlohmann/json.hpp>

#include "json/messages.h"

namespace json::detail {

bool is_null(const nlohmann::json& value) {
    return value.is_null();
}

std::size_t ArrayView::size() const {
    return m_array->size();
}

// Unchecked: index must be below size().
const nlohmann::json& ArrayView::operator[](std::size_t index) const {
    return (*m_array)[index];
}

Result<ArrayView> as_array(const nlohmann::json& value, std::string_view expected) {
    if (!value.is_array())
        return error(messages::invalid_type(messages::describe(value), expected));
    return ArrayView(value);
}

Result<void> for_each_member(
    const nlohmann::json& value, std::string_view expected,
    FunctionRef<Result<void>(const std::string& key, const nlohmann::json& member)> visit) {
    if (!value.is_object()) {
        return error(messages::invalid_type(messages::describe(value), expected));
    }
    // TRY returns the first error visit reports, so later members are not visited.
    for (const auto& [key, member] : value.items()) TRY(visit(key, member));
    return {};
}

Result<std::int64_t> decode_signed(const nlohmann::json& value, std::int64_t min, std::int64_t max,
                                   std::string_view expected) {
    // Tested before is_number_integer, which is also true for unsigned values. The unsigned number
    // is compared without a sign cast: a parsed 128 against the i8 maximum 127 is refused. This
    // needs max to be non-negative.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(max)) {
            return error(messages::invalid_value(messages::describe_integer(number), expected));
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < min || number > max) {
            return error(messages::invalid_value(messages::describe_integer(number), expected));
        }
        return number;
    }
    // Floats, including integers beyond 64 bits that the parser stores as floating point, and all
    // non-numbers end here as a type error.
    return error(messages::invalid_type(messages::describe(value), expected));
}

Result<std::uint64_t> decode_unsigned(const nlohmann::json& value, std::uint64_t max,
                                      std::string_view expected) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max) {
            return error(messages::invalid_value(messages::describe_integer(number), expected));
        }
        return number;
    }
    if (value.is_number_integer()) {
        // A value built in code may hold a non-negative number as signed.
        auto number = value.get<std::int64_t>();
        // Negative values, such as -1 for u8, are refused as out of range rather than as the wrong
        // type.
        if (number < 0 || static_cast<std::uint64_t>(number) > max) {
            return error(messages::invalid_value(messages::describe_integer(number), expected));
        }
        return static_cast<std::uint64_t>(number);
    }
    return error(messages::invalid_type(messages::describe(value), expected));
}

}  // namespace json::detail
