#include "database/repositories/class.h"

#include <fmt/core.h>

#include <functional>

#include "database/detail/log.h"
#include "database/errors.h"
#include "database/pool.h"
#include "utils/text.h"
#include "utils/uuid.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::class";

}  // namespace

Result<void> ClassRepository::check_name(std::string_view name) {
    if (utils::is_blank(name)) return error(errors::invalid_data("Class name cannot be empty"));
    return {};
}

Result<models::ClassModel> ClassRepository::create_class(const Pool& pool,
                                                         std::string_view folder_id,
                                                         const NewClass& values) {
    TRY(check_name(values.name));
    models::ClassModel model;
    model.id = "class-" + utils::new_uuid();
    model.folder_id = std::string(folder_id);
    model.name = values.name;
    model.instructor = values.instructor;
    model.location = values.location;
    model.color = values.color;
    model.starts_on = values.starts_on;
    model.ends_on = values.ends_on;
    model.weekly_slots = values.weekly_slots;
    model.reminder_minutes_before = values.reminder_minutes_before;
    model.created_at = model.updated_at = now_utc();
    model.course_id = values.course_id;
    model.instructor_id = values.instructor_id;
    model.term_id = values.term_id;
    model.school_id = values.school_id;
    const std::string now = format_rfc3339(model.created_at);

    auto connection = TRY(pool.acquire());
    auto inserted = connection->execute_with_kind(
        "INSERT INTO classes (id, folder_id, name, instructor, location, color, starts_on, "
        "ends_on, weekly_slots, reminder_minutes_before, created_at, updated_at, course_id, "
        "instructor_id, term_id, school_id, deleted_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, NULL)",
        model.id, model.folder_id, model.name, model.instructor, model.location, model.color,
        model.starts_on, model.ends_on, model.weekly_slots, int64_t(model.reminder_minutes_before),
        now, now, model.course_id, model.instructor_id, model.term_id, model.school_id);
    if (!inserted) {
        if (inserted.error().kind == errors::Kind::Unique) {
            detail::log_error(kTarget, "A class is already attached to folder '{}'", folder_id);
            return error(errors::invalid_data("A class already exists for this folder"));
        }
        return error(std::move(inserted.error().message));
    }
    detail::log_info(kTarget, "Created class '{}' (id={}, folder={})", model.name, model.id,
                     model.folder_id);
    return model;
}

Result<std::optional<models::ClassModel>> ClassRepository::get_class(const Pool& pool,
                                                                     std::string_view id) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare("SELECT * FROM classes WHERE id = ?1 LIMIT 1"));
    TRY(statement.bind_all(id));
    return statement.fetch_optional(models::ClassModel::from_row);
}

Result<std::vector<models::ClassModel>> ClassRepository::list_classes(const Pool& pool) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        "SELECT * FROM classes WHERE deleted_at IS NULL ORDER BY starts_on ASC, name ASC"));
    return statement.fetch_all(models::ClassModel::from_row);
}

Result<bool> ClassRepository::update_class(const Pool& pool, std::string_view id,
                                           const ClassPatch& patch) {
    if (patch.name) TRY(check_name(*patch.name));
    std::string assignments;
    std::vector<std::function<Result<void>(Statement&, int)>> binders;
    auto add = [&](const char* column, const auto& change) {
        if (!change) return;
        if (!assignments.empty()) assignments += ", ";
        assignments += fmt::format("{} = ?", column);
        binders.push_back(
            [value = *change](Statement& s, int index) { return s.bind(index, value); });
    };
    add("name", patch.name);
    add("instructor", patch.instructor);
    add("location", patch.location);
    add("color", patch.color);
    add("starts_on", patch.starts_on);
    add("ends_on", patch.ends_on);
    add("weekly_slots", patch.weekly_slots);
    add("reminder_minutes_before", patch.reminder_minutes_before
                                       ? std::optional<int64_t>(*patch.reminder_minutes_before)
                                       : std::nullopt);
    add("course_id", patch.course_id);
    add("instructor_id", patch.instructor_id);
    add("term_id", patch.term_id);
    add("school_id", patch.school_id);
    if (binders.empty()) return false;

    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        fmt::format("UPDATE classes SET {}, updated_at = ? WHERE id = ?", assignments)));
    int index = 0;
    for (const auto& bind : binders) TRY(bind(statement, ++index));
    TRY(statement.bind(++index, format_rfc3339(now_utc())));
    TRY(statement.bind(++index, id));
    const auto changed = TRY(statement.execute());
    return changed > 0;
}

Result<models::ClassExceptionModel> ClassRepository::upsert_exception(const Pool& pool,
                                                                      const NewException& values) {
    models::ClassExceptionModel model;
    model.id = "classexc-" + utils::new_uuid();
    model.class_id = values.class_id;
    model.original_date = values.original_date;
    model.slot_index = values.slot_index;
    model.kind = values.kind;
    model.new_date = values.new_date;
    model.new_start = values.new_start;
    model.new_end = values.new_end;
    model.new_location = values.new_location;
    model.reason = values.reason;
    model.created_at = now_utc();
    model.updated_at = model.created_at;
    const std::string now = format_rfc3339(model.created_at);

    auto connection = TRY(pool.acquire());
    auto transaction = TRY(Transaction::begin(*connection));
    TRY(connection->execute(
        "DELETE FROM class_exceptions WHERE class_id = ?1 AND original_date = ?2 "
        "AND slot_index = ?3",
        model.class_id, model.original_date, int64_t(model.slot_index)));
    TRY(connection->execute(
        "INSERT INTO class_exceptions (id, class_id, original_date, slot_index, kind, new_date, "
        "new_start, new_end, new_location, reason, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL)",
        model.id, model.class_id, model.original_date, int64_t(model.slot_index), model.kind,
        model.new_date, model.new_start, model.new_end, model.new_location, model.reason, now,
        now));
    TRY(transaction.commit());
    return model;
}

Result<std::vector<models::ClassExceptionModel>> ClassRepository::list_exceptions(
    const Pool& pool, std::string_view class_id) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        "SELECT * FROM class_exceptions WHERE class_id = ?1 AND deleted_at IS NULL "
        "ORDER BY original_date ASC"));
    TRY(statement.bind_all(class_id));
    return statement.fetch_all(models::ClassExceptionModel::from_row);
}

Result<bool> ClassRepository::remove_exception(const Pool& pool, std::string_view exception_id) {
    const std::string now = format_rfc3339(now_utc());
    auto connection = TRY(pool.acquire());
    const auto changed =
        TRY(connection->execute("UPDATE class_exceptions SET deleted_at = ?1, updated_at = ?2 "
                                "WHERE id = ?3 AND deleted_at IS NULL",
                                now, now, exception_id));
    return changed > 0;
}

Result<bool> ClassRepository::has_alarm_fired(const Pool& pool, std::string_view class_id,
                                              std::string_view occurrence_date,
                                              std::string_view alarm_kind) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        "SELECT id FROM class_alarm_log WHERE class_id = ?1 AND occurrence_date = ?2 "
        "AND alarm_kind = ?3 LIMIT 1"));
    TRY(statement.bind_all(class_id, occurrence_date, alarm_kind));
    auto found =
        TRY(statement.fetch_optional([](const Row& row) { return row.get<std::string>("id"); }));
    return found.has_value();
}

Result<models::ClassAlarmLogModel> ClassRepository::record_alarm_fired(
    const Pool& pool, std::string_view class_id, std::string_view occurrence_date,
    std::string_view alarm_kind) {
    models::ClassAlarmLogModel model;
    model.id = "classalarm-" + utils::new_uuid();
    model.class_id = std::string(class_id);
    model.occurrence_date = std::string(occurrence_date);
    model.alarm_kind = std::string(alarm_kind);
    model.fired_at = now_utc();

    auto connection = TRY(pool.acquire());
    const auto changed = TRY(connection->execute(
        "INSERT OR IGNORE INTO class_alarm_log (id, class_id, occurrence_date, alarm_kind, "
        "fired_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        model.id, model.class_id, model.occurrence_date, model.alarm_kind,
        format_rfc3339(model.fired_at)));
    if (changed > 0) return model;
    auto statement = TRY(connection->prepare(
        "SELECT * FROM class_alarm_log WHERE class_id = ?1 AND occurrence_date = ?2 "
        "AND alarm_kind = ?3"));
    TRY(statement.bind_all(class_id, occurrence_date, alarm_kind));
    return statement.fetch_one(models::ClassAlarmLogModel::from_row);
}

Result<std::vector<models::ClassAlarmLogModel>> ClassRepository::list_alarms(const Pool& pool) {
    auto connection = TRY(pool.acquire());
    auto statement =
        TRY(connection->prepare("SELECT * FROM class_alarm_log ORDER BY fired_at ASC"));
    return statement.fetch_all(models::ClassAlarmLogModel::from_row);
}

Result<bool> ClassRepository::meeting_in_live_class(const Pool& pool, std::string_view meeting_id) {
    auto connection = TRY(pool.acquire());
    // Unreadable tag text counts as no tags rather than failing the summary.
    auto statement = TRY(
        connection->prepare("SELECT EXISTS (SELECT 1 FROM meetings m, "
                            "json_each(CASE WHEN json_valid(m.tags) THEN m.tags ELSE '[]' END) t "
                            "JOIN folders f ON f.tag = t.value AND f.deleted_at IS NULL "
                            "JOIN classes c ON c.folder_id = f.id AND c.deleted_at IS NULL "
                            "WHERE m.id = ?1) AS found"));
    TRY(statement.bind_all(meeting_id));
    return statement.fetch_one([](const Row& row) { return row.get<bool>("found"); });
}

}  // namespace database::repositories
