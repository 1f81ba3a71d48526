/*
 * Implements read_record, which walks a JSON object or array against a record's field specs. Each
 * present value goes to decode_field by index, and each absent field that is not required goes to
 * fill_absent. Objects are matched by key and arrays by position; any other kind of value is
 * refused as not being the named struct.
 */
#include "json/record_reader.h"

#include <nlohmann/json.hpp>

#include "json/messages.h"

namespace json::detail {
namespace {

// Keys that match no field are skipped. The first decode error ends the read at once, so present
// values are checked in the object's key order before any missing required field is reported.
Result<void> read_from_object(
    std::span<const FieldSpec> fields, const nlohmann::json& object,
    FunctionRef<Result<void>(std::size_t, const nlohmann::json&)> decode_field,
    FunctionRef<void(std::size_t)> fill_absent) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : object.items()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            TRY(decode_field(i, member));
            seen[i] = true;
            break;
        }
    }
    // A missing required field is reported only after every present value has decoded. Absent
    // fields declared before it have already been filled by then.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen[i]) continue;
        if (fields[i].presence == Presence::Required) {
            return error(messages::missing_field(fields[i].key));
        }
        fill_absent(i);
    }
    return {};
}

Result<void> read_from_array(
    std::string_view name, std::span<const FieldSpec> fields, const nlohmann::json& array,
    FunctionRef<Result<void>(std::size_t, const nlohmann::json&)> decode_field,
    FunctionRef<void(std::size_t)> fill_absent) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Every field takes its place, defaulted ones too: a short array ("[]") would
        // otherwise reset a record to its defaults unseen. Only trailing fields may be left off.
        if (i < array.size()) {
            TRY(decode_field(i, array[i]));
        } else if (fields[i].presence == Presence::Trailing) {
            fill_absent(i);
        } else {
            // The length reported is i, the number of elements present. For a three-field record
            // given [true], i is 1 when the second, non-trailing field is due, giving "invalid
            // length 1".
            return error(messages::invalid_length(
                i, messages::expected_record_elements(name, fields.size())));
        }
    }
    // Every field is read before surplus elements are refused.
    if (array.size() > fields.size()) {
        return error(messages::invalid_length(array.size(), messages::text::kExpectFewerElements));
    }
    return {};
}

}  // namespace

Result<void> read_record(
    std::string_view name, std::span<const FieldSpec> fields, const nlohmann::json& value,
    FunctionRef<Result<void>(std::size_t index, const nlohmann::json& value)> decode_field,
    FunctionRef<void(std::size_t index)> fill_absent) {
    if (value.is_object()) return read_from_object(fields, value, decode_field, fill_absent);
    if (value.is_array()) return read_from_array(name, fields, value, decode_field, fill_absent);
    return error(
        messages::invalid_type(messages::describe(value), messages::expected_record(name)));
}

}  // namespace json::detail
