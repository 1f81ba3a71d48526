#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/dates.h"
#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `classes` row: a course attended in weekly slots, bound to one meeting folder.
struct ClassModel {
    std::string id;
    std::string folder_id;
    std::string name;
    std::optional<std::string> instructor;
    std::optional<std::string> location;
    std::optional<std::string> color;
    std::string starts_on;     // "YYYY-MM-DD", not checked
    std::string ends_on;       // "YYYY-MM-DD", not checked
    std::string weekly_slots;  // JSON text kept as received, never parsed here
    int32_t reminder_minutes_before = 10;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    std::optional<std::string> course_id;
    std::optional<std::string> instructor_id;
    std::optional<std::string> term_id;
    std::optional<std::string> school_id;
    std::optional<DateTimeUtc> deleted_at;

    [[nodiscard]] static Result<ClassModel> from_row(const Row& row);
};

// All seventeen keys in column order; weekly_slots as a string; times as RFC 3339 with Z;
// absent values as null.
nlohmann::ordered_json to_json(const ClassModel& model);

// One `class_alarm_log` row: an alarm that fired for one occurrence of a class.
struct ClassAlarmLogModel {
    std::string id;
    std::string class_id;
    std::string occurrence_date;  // stored as given
    std::string alarm_kind;       // "reminder" or "start", stored as given
    DateTimeUtc fired_at;

    [[nodiscard]] static Result<ClassAlarmLogModel> from_row(const Row& row);
};

// Keys id, class_id, occurrence_date, alarm_kind, fired_at (RFC 3339 with Z).
nlohmann::ordered_json to_json(const ClassAlarmLogModel& model);

// One `class_exceptions` row: one occurrence of a class cancelled or moved. A removed
// exception stays as a tombstone with deleted_at set.
struct ClassExceptionModel {
    std::string id;
    std::string class_id;
    std::string original_date;
    int32_t slot_index = 0;
    std::string kind;  // "cancel" or "reschedule"
    std::optional<std::string> new_date;
    std::optional<std::string> new_start;
    std::optional<std::string> new_end;
    std::optional<std::string> new_location;
    std::optional<std::string> reason;
    DateTimeUtc created_at;
    std::optional<DateTimeUtc> updated_at;
    std::optional<std::string> deleted_at;  // stored text, not parsed

    [[nodiscard]] static Result<ClassExceptionModel> from_row(const Row& row);
};

// All thirteen keys in column order; absent values as null.
nlohmann::ordered_json to_json(const ClassExceptionModel& model);

}  // namespace database::models
