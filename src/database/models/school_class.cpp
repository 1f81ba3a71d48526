#include "database/models/school_class.h"

#include <nlohmann/json.hpp>

#include "database/connection.h"

namespace database::models {
namespace {

nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json nullable(const std::optional<DateTimeUtc>& value) {
    return value ? nlohmann::ordered_json(format_rfc3339_z(*value))
                 : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<ClassModel> ClassModel::from_row(const Row& row) {
    ClassModel c;
    c.id = TRY(row.get<std::string>("id"));
    c.folder_id = TRY(row.get<std::string>("folder_id"));
    c.name = TRY(row.get<std::string>("name"));
    c.instructor = TRY(row.get<std::optional<std::string>>("instructor"));
    c.location = TRY(row.get<std::optional<std::string>>("location"));
    c.color = TRY(row.get<std::optional<std::string>>("color"));
    c.starts_on = TRY(row.get<std::string>("starts_on"));
    c.ends_on = TRY(row.get<std::string>("ends_on"));
    c.weekly_slots = TRY(row.get<std::string>("weekly_slots"));
    c.reminder_minutes_before = TRY(row.get<int32_t>("reminder_minutes_before"));
    c.created_at = TRY(row.get<UtcTime>("created_at"));
    c.updated_at = TRY(row.get<UtcTime>("updated_at"));
    c.course_id = TRY(row.get<std::optional<std::string>>("course_id"));
    c.instructor_id = TRY(row.get<std::optional<std::string>>("instructor_id"));
    c.term_id = TRY(row.get<std::optional<std::string>>("term_id"));
    c.school_id = TRY(row.get<std::optional<std::string>>("school_id"));
    c.deleted_at = TRY(row.get<std::optional<UtcTime>>("deleted_at"));
    return c;
}

nlohmann::ordered_json to_json(const ClassModel& model) {
    nlohmann::ordered_json out;
    out["id"] = model.id;
    out["folder_id"] = model.folder_id;
    out["name"] = model.name;
    out["instructor"] = nullable(model.instructor);
    out["location"] = nullable(model.location);
    out["color"] = nullable(model.color);
    out["starts_on"] = model.starts_on;
    out["ends_on"] = model.ends_on;
    out["weekly_slots"] = model.weekly_slots;
    out["reminder_minutes_before"] = model.reminder_minutes_before;
    out["created_at"] = format_rfc3339_z(model.created_at);
    out["updated_at"] = format_rfc3339_z(model.updated_at);
    out["course_id"] = nullable(model.course_id);
    out["instructor_id"] = nullable(model.instructor_id);
    out["term_id"] = nullable(model.term_id);
    out["school_id"] = nullable(model.school_id);
    out["deleted_at"] = nullable(model.deleted_at);
    return out;
}

Result<ClassAlarmLogModel> ClassAlarmLogModel::from_row(const Row& row) {
    ClassAlarmLogModel a;
    a.id = TRY(row.get<std::string>("id"));
    a.class_id = TRY(row.get<std::string>("class_id"));
    a.occurrence_date = TRY(row.get<std::string>("occurrence_date"));
    a.alarm_kind = TRY(row.get<std::string>("alarm_kind"));
    a.fired_at = TRY(row.get<UtcTime>("fired_at"));
    return a;
}

nlohmann::ordered_json to_json(const ClassAlarmLogModel& model) {
    nlohmann::ordered_json out;
    out["id"] = model.id;
    out["class_id"] = model.class_id;
    out["occurrence_date"] = model.occurrence_date;
    out["alarm_kind"] = model.alarm_kind;
    out["fired_at"] = format_rfc3339_z(model.fired_at);
    return out;
}

Result<ClassExceptionModel> ClassExceptionModel::from_row(const Row& row) {
    ClassExceptionModel e;
    e.id = TRY(row.get<std::string>("id"));
    e.class_id = TRY(row.get<std::string>("class_id"));
    e.original_date = TRY(row.get<std::string>("original_date"));
    e.slot_index = TRY(row.get<int32_t>("slot_index"));
    e.kind = TRY(row.get<std::string>("kind"));
    e.new_date = TRY(row.get<std::optional<std::string>>("new_date"));
    e.new_start = TRY(row.get<std::optional<std::string>>("new_start"));
    e.new_end = TRY(row.get<std::optional<std::string>>("new_end"));
    e.new_location = TRY(row.get<std::optional<std::string>>("new_location"));
    e.reason = TRY(row.get<std::optional<std::string>>("reason"));
    e.created_at = TRY(row.get<UtcTime>("created_at"));
    e.updated_at = TRY(row.get<std::optional<UtcTime>>("updated_at"));
    e.deleted_at = TRY(row.get<std::optional<std::string>>("deleted_at"));
    return e;
}

nlohmann::ordered_json to_json(const ClassExceptionModel& model) {
    nlohmann::ordered_json out;
    out["id"] = model.id;
    out["class_id"] = model.class_id;
    out["original_date"] = model.original_date;
    out["slot_index"] = model.slot_index;
    out["kind"] = model.kind;
    out["new_date"] = nullable(model.new_date);
    out["new_start"] = nullable(model.new_start);
    out["new_end"] = nullable(model.new_end);
    out["new_location"] = nullable(model.new_location);
    out["reason"] = nullable(model.reason);
    out["created_at"] = format_rfc3339_z(model.created_at);
    out["updated_at"] = nullable(model.updated_at);
    out["deleted_at"] = nullable(model.deleted_at);
    return out;
}

}  // namespace database::models
