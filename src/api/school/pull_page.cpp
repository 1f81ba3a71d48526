#include "api/school/pull_page.h"

#include <limits>
#include <span>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "json/messages.h"

namespace api::school {
namespace {

namespace msg = json::messages;
using api::cloud_sync::PullFolder;

// Required text, optional text, optional text that an array may leave off at its end,
// required 32-bit integer, 32-bit integer that is 0 when absent from an object.
enum class Kind { Text, Optional, Trailing, Int, IntOrZero };

template <class T>
struct Member {
    std::string_view key;
    Kind kind;
    std::variant<std::string T::*, std::optional<std::string> T::*, int32_t T::*> target;
};

// The description of any value the way the reader names it ("null", "integer `5`", "map").
template <class Json>
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::array:
            return msg::describe(nlohmann::json::array());
        case Json::value_t::object:
            return msg::describe(nlohmann::json::object());
        case Json::value_t::boolean:
            return msg::describe(nlohmann::json(value.template get<bool>()));
        case Json::value_t::number_integer:
            return msg::describe(nlohmann::json(value.template get<std::int64_t>()));
        case Json::value_t::number_unsigned:
            return msg::describe(nlohmann::json(value.template get<std::uint64_t>()));
        case Json::value_t::number_float:
            return msg::describe(nlohmann::json(value.template get<double>()));
        case Json::value_t::string:
            return msg::describe(nlohmann::json(value.template get<std::string>()));
        default:
            return msg::describe(nlohmann::json(nullptr));
    }
}

template <class Json>
Result<std::string> read_text(const Json& value) {
    if (!value.is_string())
        return error(msg::invalid_type(describe(value), msg::text::kExpectString));
    return value.template get<std::string>();
}

template <class Json>
Result<std::optional<std::string>> read_optional(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    return std::optional<std::string>(TRY(read_text(value)));
}

template <class Json>
Result<int32_t> read_i32(const Json& value) {
    constexpr std::string_view kI32 = "i32";
    if (value.is_number_unsigned()) {
        const auto n = value.template get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<int32_t>::max()))
            return error(msg::invalid_value(msg::describe_integer(n), kI32));
        return int32_t(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.template get<std::int64_t>();
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            return error(msg::invalid_value(msg::describe_integer(n), kI32));
        return int32_t(n);
    }
    return error(msg::invalid_type(describe(value), kI32));
}

template <class T, class Json>
Result<void> read_member(T& row, const Member<T>& member, const Json& value) {
    switch (member.kind) {
        case Kind::Text:
            row.*std::get<std::string T::*>(member.target) = TRY(read_text(value));
            break;
        case Kind::Optional:
        case Kind::Trailing:
            row.*std::get<std::optional<std::string> T::*>(member.target) =
                TRY(read_optional(value));
            break;
        case Kind::Int:
        case Kind::IntOrZero:
            row.*std::get<int32_t T::*>(member.target) = TRY(read_i32(value));
            break;
    }
    return {};
}

template <class T, class Json>
Result<T> read_row(std::string_view name, std::span<const Member<T>> members, const Json& value) {
    T row{};
    if (value.is_object()) {
        std::vector<bool> seen(members.size(), false);
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].key != it.key()) continue;
                TRY(read_member(row, members[i], it.value()));
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (seen[i]) continue;
            if (members[i].kind == Kind::Text || members[i].kind == Kind::Int)
                return error(msg::missing_field(members[i].key));
        }
        return row;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i < value.size()) {
                TRY(read_member(row, members[i], value[i]));
            } else if (members[i].kind != Kind::Trailing) {
                return error(
                    msg::invalid_length(i, msg::expected_record_elements(name, members.size())));
            }
        }
        if (value.size() > members.size())
            return error(msg::invalid_length(value.size(), msg::text::kExpectFewerElements));
        return row;
    }
    return error(msg::invalid_type(describe(value), msg::expected_record(name)));
}

#define M(T, key, kind)           \
    Member<T> {                   \
#key, Kind::kind, &T::key \
    }

const Member<PullSchool> kSchool[] = {M(PullSchool, id, Text),
                                      M(PullSchool, name, Text),
                                      M(PullSchool, normalized_name, Text),
                                      M(PullSchool, city, Optional),
                                      M(PullSchool, region, Optional),
                                      M(PullSchool, country, Optional),
                                      M(PullSchool, website, Optional),
                                      M(PullSchool, created_at, Optional),
                                      M(PullSchool, updated_at, Optional),
                                      M(PullSchool, merged_into_id, Trailing),
                                      M(PullSchool, source, Trailing),
                                      M(PullSchool, created_by_user_id, Trailing),
                                      M(PullSchool, verified_at, Trailing)};
const Member<PullTerm> kTerm[] = {M(PullTerm, id, Text),
                                  M(PullTerm, school_id, Text),
                                  M(PullTerm, label, Text),
                                  M(PullTerm, kind, Text),
                                  M(PullTerm, academic_year, Optional),
                                  M(PullTerm, starts_on, Optional),
                                  M(PullTerm, ends_on, Optional),
                                  M(PullTerm, created_at, Optional),
                                  M(PullTerm, updated_at, Optional)};
const Member<PullCourse> kCourse[] = {M(PullCourse, id, Text),
                                      M(PullCourse, school_id, Text),
                                      M(PullCourse, code, Optional),
                                      M(PullCourse, title, Optional),
                                      M(PullCourse, normalized_code, Optional),
                                      M(PullCourse, normalized_title, Optional),
                                      M(PullCourse, department, Optional),
                                      M(PullCourse, created_at, Optional),
                                      M(PullCourse, updated_at, Optional)};
const Member<PullInstructor> kInstructor[] = {M(PullInstructor, id, Text),
                                              M(PullInstructor, school_id, Text),
                                              M(PullInstructor, name, Text),
                                              M(PullInstructor, normalized_name, Text),
                                              M(PullInstructor, email, Optional),
                                              M(PullInstructor, created_at, Optional),
                                              M(PullInstructor, updated_at, Optional)};
const Member<PullClass> kClass[] = {M(PullClass, id, Text),
                                    M(PullClass, folder_id, Text),
                                    M(PullClass, name, Text),
                                    M(PullClass, instructor, Optional),
                                    M(PullClass, location, Optional),
                                    M(PullClass, color, Optional),
                                    M(PullClass, starts_on, Text),
                                    M(PullClass, ends_on, Text),
                                    M(PullClass, weekly_slots, Text),
                                    M(PullClass, reminder_minutes_before, Int),
                                    M(PullClass, course_id, Optional),
                                    M(PullClass, instructor_id, Optional),
                                    M(PullClass, term_id, Optional),
                                    M(PullClass, school_id, Trailing),
                                    M(PullClass, created_at, Optional),
                                    M(PullClass, updated_at, Optional),
                                    M(PullClass, deleted_at, Optional)};
const Member<PullClassException> kException[] = {M(PullClassException, id, Text),
                                                 M(PullClassException, class_id, Text),
                                                 M(PullClassException, original_date, Text),
                                                 M(PullClassException, slot_index, Int),
                                                 M(PullClassException, kind, Text),
                                                 M(PullClassException, new_date, Optional),
                                                 M(PullClassException, new_start, Optional),
                                                 M(PullClassException, new_end, Optional),
                                                 M(PullClassException, new_location, Optional),
                                                 M(PullClassException, reason, Optional),
                                                 M(PullClassException, created_at, Optional),
                                                 M(PullClassException, updated_at, Optional),
                                                 M(PullClassException, deleted_at, Trailing)};
const Member<PullAlarmLog> kAlarm[] = {M(PullAlarmLog, id, Text), M(PullAlarmLog, class_id, Text),
                                       M(PullAlarmLog, occurrence_date, Text),
                                       M(PullAlarmLog, alarm_kind, Text),
                                       M(PullAlarmLog, fired_at, Optional)};
const Member<PullFolder> kFolder[] = {M(PullFolder, id, Text),
                                      M(PullFolder, name, Text),
                                      M(PullFolder, tag, Text),
                                      M(PullFolder, position, IntOrZero),
                                      M(PullFolder, color, Optional),
                                      M(PullFolder, created_at, Optional),
                                      M(PullFolder, updated_at, Optional),
                                      M(PullFolder, deleted_at, Trailing)};

#undef M

template <class T, class Json, std::size_t N>
Result<void> read_list(std::vector<T>& out, std::string_view name, const Member<T> (&members)[N],
                       const Json& value) {
    if (!value.is_array())
        return error(msg::invalid_type(describe(value), msg::text::kExpectSequence));
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(TRY(read_row<T>(name, std::span<const Member<T>>(members), element)));
    return {};
}

constexpr std::string_view kPage = "SchoolSyncPullData";
constexpr std::string_view kPageKeys[] = {
    "schools",          "terms",           "courses", "instructors", "classes",
    "class_exceptions", "class_alarm_log", "folders", "server_time", "has_more"};
constexpr std::size_t kServerTime = 8;

template <class Json>
Result<void> read_page_member(SchoolSyncPullData& page, std::size_t index, const Json& value) {
    switch (index) {
        case 0:
            return read_list(page.schools, "PullSchool", kSchool, value);
        case 1:
            return read_list(page.terms, "PullTerm", kTerm, value);
        case 2:
            return read_list(page.courses, "PullCourse", kCourse, value);
        case 3:
            return read_list(page.instructors, "PullInstructor", kInstructor, value);
        case 4:
            return read_list(page.classes, "PullClass", kClass, value);
        case 5:
            return read_list(page.class_exceptions, "PullClassException", kException, value);
        case 6:
            return read_list(page.class_alarm_log, "PullAlarmLog", kAlarm, value);
        case 7:
            return read_list(page.folders, "PullFolder", kFolder, value);
        case 8:
            page.server_time = TRY(read_optional(value));
            return {};
        default:
            if (!value.is_boolean())
                return error(msg::invalid_type(describe(value), msg::text::kExpectBoolean));
            page.has_more = value.template get<bool>();
            return {};
    }
}

template <class Json>
Result<SchoolSyncPullData> read_page(const Json& value) {
    SchoolSyncPullData page;
    constexpr std::size_t count = std::size(kPageKeys);
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < count; ++i) {
                if (kPageKeys[i] != it.key()) continue;
                TRY(read_page_member(page, i, it.value()));
                break;
            }
        }
        return page;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i < value.size()) {
                TRY(read_page_member(page, i, value[i]));
            } else if (i == kServerTime) {
                return error(msg::invalid_length(i, msg::expected_record_elements(kPage, count)));
            }
        }
        if (value.size() > count)
            return error(msg::invalid_length(value.size(), msg::text::kExpectFewerElements));
        return page;
    }
    return error(msg::invalid_type(describe(value), msg::expected_record(kPage)));
}

}  // namespace

Result<SchoolSyncPullData> read_pull_page(const nlohmann::ordered_json& value) {
    return read_page(value);
}

Result<SchoolSyncPullData> read_pull_page(const nlohmann::json& value) {
    return read_page(value);
}

}  // namespace api::school
