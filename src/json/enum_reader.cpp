/*
 * Splits an externally tagged JSON value into a variant index and its data, then checks that data
 * against whether the variant takes any. EnumReader::read calls read_tag first, and the chosen
 * variant then calls one of the other two.
 */
#include "json/enum_reader.h"

#include <nlohmann/json.hpp>

#include "json/messages.h"

namespace json::detail {

Result<TaggedValue> read_tag(std::span<const std::string> names, const nlohmann::json& value) {
    std::string_view name;
    const nlohmann::json* data = nullptr;
    if (value.is_string()) {
        name = value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        // Zero keys or several keys cannot name one variant.
        if (value.size() != 1) {
            return error(messages::invalid_value(messages::text::kMapValue,
                                                 messages::text::kExpectSingleKeyMap));
        }
        auto member = value.begin();
        name = member.key();
        data = &member.value();
    } else {
        return error(
            messages::invalid_type(messages::describe(value), messages::text::kExpectEnum));
    }
    // Linear search in which the first matching name wins; the data is not looked at until a name
    // matches.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return TaggedValue{i, data};
    }
    return error(messages::unknown_variant(name, names));
}

Result<void> check_unit_data(const nlohmann::json* data) {
    // Absent data (a bare name) and JSON null both count as no data.
    if (data && !data->is_null()) {
        return error(
            messages::invalid_type(messages::describe(*data), messages::text::kExpectUnit));
    }
    return {};
}

Result<const nlohmann::json*> require_data(const nlohmann::json* data) {
    if (!data) {
        return error(messages::invalid_type(messages::text::kUnitVariant,
                                            messages::text::kExpectNewtypeVariant));
    }
    return data;
}

}  // namespace json::detail
