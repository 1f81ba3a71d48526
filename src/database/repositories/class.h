#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/forward.h"
#include "database/models/school_class.h"
#include "result.h"

namespace database::repositories {

// The values of a new class; absent optionals are stored as NULL.
struct NewClass {
    std::string name;
    std::optional<std::string> instructor;
    std::optional<std::string> location;
    std::optional<std::string> color;
    std::string starts_on;
    std::string ends_on;
    std::string weekly_slots;
    int32_t reminder_minutes_before = 10;
    std::optional<std::string> course_id;
    std::optional<std::string> instructor_id;
    std::optional<std::string> term_id;
    std::optional<std::string> school_id;
};

// A change to a class: an empty outer optional leaves the column alone; for the nullable
// columns an empty inner optional writes NULL.
struct ClassPatch {
    using Nullable = std::optional<std::optional<std::string>>;
    std::optional<std::string> name;
    Nullable instructor;
    Nullable location;
    Nullable color;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
    std::optional<std::string> weekly_slots;
    std::optional<int32_t> reminder_minutes_before;
    Nullable course_id;
    Nullable instructor_id;
    Nullable term_id;
    Nullable school_id;
};

// The values of an occurrence exception; absent optionals are stored as NULL.
struct NewException {
    std::string class_id;
    std::string original_date;
    int32_t slot_index = 0;
    std::string kind;
    std::optional<std::string> new_date;
    std::optional<std::string> new_start;
    std::optional<std::string> new_end;
    std::optional<std::string> new_location;
    std::optional<std::string> reason;
};

// Classes in `classes`, one per folder (the UNIQUE folder key counts deleted classes too).
// Deletion is soft, through deleted_at. Errors: the pool's, and "encountered unexpected or
// invalid data: A class already exists for this folder" for a second class of a folder.
// Thread-safety: any thread.
class ClassRepository {
public:
    // A blank class name is refused: "encountered unexpected or invalid data: Class name
    // cannot be empty". create_class and update_class check it before the database.
    [[nodiscard]] static Result<void> check_name(std::string_view name);
    // Id "class-{uuid}"; the record is built from the values written, not read back.
    [[nodiscard]] static Result<models::ClassModel> create_class(const Pool& pool,
                                                                 std::string_view folder_id,
                                                                 const NewClass& values);
    // Deleted classes included.
    [[nodiscard]] static Result<std::optional<models::ClassModel>> get_class(const Pool& pool,
                                                                             std::string_view id);
    // Live classes by starts_on, then name, both as text.
    [[nodiscard]] static Result<std::vector<models::ClassModel>> list_classes(const Pool& pool);
    // False when the patch is empty (no statement runs) or no row has the id. Deleted
    // classes are updated too.
    [[nodiscard]] static Result<bool> update_class(const Pool& pool, std::string_view id,
                                                   const ClassPatch& patch);
    // Replaces whatever row (live or tombstone) the occurrence (class, date, slot) has with a
    // new one, in one transaction; a class id without a class fails on the foreign key.
    [[nodiscard]] static Result<models::ClassExceptionModel> upsert_exception(
        const Pool& pool, const NewException& values);
    // The class's live exceptions by original_date (as text).
    [[nodiscard]] static Result<std::vector<models::ClassExceptionModel>> list_exceptions(
        const Pool& pool, std::string_view class_id);
    // Makes a live exception a tombstone; false when the id names no live exception.
    [[nodiscard]] static Result<bool> remove_exception(const Pool& pool,
                                                       std::string_view exception_id);
    // Whether this alarm was logged for the class on that date; texts compare exactly.
    [[nodiscard]] static Result<bool> has_alarm_fired(const Pool& pool, std::string_view class_id,
                                                      std::string_view occurrence_date,
                                                      std::string_view alarm_kind);
    // Logs the firing once: a repeat answers the first row, with its own id and fired_at.
    // A class id that names no class fails on the foreign key.
    [[nodiscard]] static Result<models::ClassAlarmLogModel> record_alarm_fired(
        const Pool& pool, std::string_view class_id, std::string_view occurrence_date,
        std::string_view alarm_kind);
    // Every logged firing, oldest fired_at first (as text).
    [[nodiscard]] static Result<std::vector<models::ClassAlarmLogModel>> list_alarms(
        const Pool& pool);
    // Whether one of the meeting's tags names a live folder that has a live class.
    [[nodiscard]] static Result<bool> meeting_in_live_class(const Pool& pool,
                                                            std::string_view meeting_id);
};

}  // namespace database::repositories
