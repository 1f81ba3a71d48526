#include "api/school/school_sync.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "api/pull_folder.h"
#include "database/connection.h"
#include "database/pool.h"
#include "logging/log.h"

namespace api::school {
namespace {

constexpr std::string_view kModule = "api::school_sync";

// A pulled timestamp in the stored form (UTC, "+00:00", fewest fraction digits) so that text
// comparison orders by time; text that is no timestamp is kept as sent.
Text stored_form(const Text& value) {
    if (!value) return value;
    auto parsed = database::parse_utc_time(*value);
    return parsed ? Text(database::format_rfc3339(*parsed)) : value;
}

// An absent time takes the import time.
std::string stamp_or_now(const Text& value) {
    if (value) return *stored_form(value);
    return database::format_rfc3339(database::now_utc());
}

// A UNIQUE constraint on `constraint`'s columns refused the write.
bool is_clash(const database::errors::Error& failure, std::string_view constraint) {
    return failure.kind == database::errors::Kind::Unique &&
           failure.message.find(constraint) != std::string::npos;
}

enum class Row { Written, Skipped };

Result<Row> write_school(database::Connection& c, const PullSchool& r) {
    TRY(c.execute(
        "INSERT INTO schools (id, name, normalized_name, city, region, country, website, "
        "created_at, updated_at, merged_into_id, source, created_by_user_id, verified_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "name = CASE WHEN excluded.updated_at > schools.updated_at THEN excluded.name ELSE "
        "schools.name END, "
        "normalized_name = CASE WHEN excluded.updated_at > schools.updated_at THEN "
        "excluded.normalized_name ELSE schools.normalized_name END, "
        "city = CASE WHEN excluded.updated_at > schools.updated_at THEN excluded.city ELSE "
        "schools.city END, "
        "region = CASE WHEN excluded.updated_at > schools.updated_at THEN excluded.region ELSE "
        "schools.region END, "
        "country = CASE WHEN excluded.updated_at > schools.updated_at THEN excluded.country ELSE "
        "schools.country END, "
        "website = CASE WHEN excluded.updated_at > schools.updated_at THEN excluded.website ELSE "
        "schools.website END, "
        "merged_into_id = CASE WHEN excluded.updated_at > schools.updated_at THEN "
        "excluded.merged_into_id ELSE schools.merged_into_id END, "
        "source = CASE WHEN excluded.updated_at > schools.updated_at THEN excluded.source ELSE "
        "schools.source END, "
        "created_by_user_id = CASE WHEN excluded.updated_at > schools.updated_at THEN "
        "excluded.created_by_user_id ELSE schools.created_by_user_id END, "
        "verified_at = CASE WHEN excluded.updated_at > schools.updated_at THEN "
        "excluded.verified_at ELSE schools.verified_at END, "
        "updated_at = CASE WHEN excluded.updated_at > schools.updated_at THEN excluded.updated_at "
        "ELSE schools.updated_at END",
        r.id, r.name, r.normalized_name, r.city, r.region, r.country, r.website,
        stamp_or_now(r.created_at), stamp_or_now(r.updated_at), r.merged_into_id, r.source,
        r.created_by_user_id, stored_form(r.verified_at)));
    return Row::Written;
}

constexpr std::string_view kTermNewer =
    "excluded.updated_at > COALESCE(terms.updated_at, terms.created_at)";

std::expected<Row, database::errors::Error> write_term(database::Connection& c, const PullTerm& r) {
    auto set = [](std::string_view column) {
        return fmt::format("{0} = CASE WHEN {1} THEN excluded.{0} ELSE terms.{0} END", column,
                           kTermNewer);
    };
    static const std::string sql = fmt::format(
        "INSERT INTO terms (id, school_id, label, kind, academic_year, starts_on, ends_on, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "{}, {}, {}, {}, {}, {}",
        set("label"), set("kind"), set("academic_year"), set("starts_on"), set("ends_on"),
        set("updated_at"));
    auto done =
        c.execute_with_kind(sql, r.id, r.school_id, r.label, r.kind, r.academic_year, r.starts_on,
                            r.ends_on, stamp_or_now(r.created_at), stamp_or_now(r.updated_at));
    if (!done) return std::unexpected(std::move(done).error());
    return Row::Written;
}

Result<Row> write_course(database::Connection& c, const PullCourse& r) {
    auto set = [](std::string_view column) {
        return fmt::format(
            "{0} = CASE WHEN excluded.updated_at > COALESCE(courses.updated_at, "
            "courses.created_at) THEN excluded.{0} ELSE courses.{0} END",
            column);
    };
    static const std::string sql = fmt::format(
        "INSERT INTO courses (id, school_id, code, title, normalized_code, normalized_title, "
        "department, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET {}, {}, {}, {}, {}, {}",
        set("code"), set("title"), set("normalized_code"), set("normalized_title"),
        set("department"), set("updated_at"));
    TRY(c.execute(sql, r.id, r.school_id, r.code, r.title, r.normalized_code, r.normalized_title,
                  r.department, stamp_or_now(r.created_at), stamp_or_now(r.updated_at)));
    return Row::Written;
}

Result<Row> write_instructor(database::Connection& c, const PullInstructor& r) {
    auto set = [](std::string_view column) {
        return fmt::format(
            "{0} = CASE WHEN excluded.updated_at > COALESCE(instructors.updated_at, "
            "instructors.created_at) THEN excluded.{0} ELSE instructors.{0} END",
            column);
    };
    static const std::string sql = fmt::format(
        "INSERT INTO instructors (id, school_id, name, normalized_name, email, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET {}, {}, {}, {}",
        set("name"), set("normalized_name"), set("email"), set("updated_at"));
    TRY(c.execute(sql, r.id, r.school_id, r.name, r.normalized_name, r.email,
                  stamp_or_now(r.created_at), stamp_or_now(r.updated_at)));
    return Row::Written;
}

Result<Row> write_class(database::Connection& c, const PullClass& r) {
    auto set = [](std::string_view column) {
        return fmt::format(
            "{0} = CASE WHEN excluded.updated_at > classes.updated_at THEN excluded.{0} ELSE "
            "classes.{0} END",
            column);
    };
    static const std::string sql = [&] {
        std::string sets;
        for (const char* column :
             {"name", "instructor", "location", "color", "starts_on", "ends_on", "weekly_slots",
              "reminder_minutes_before", "course_id", "instructor_id", "term_id", "school_id",
              "deleted_at", "updated_at"}) {
            if (!sets.empty()) sets += ", ";
            sets += set(column);
        }
        return "INSERT INTO classes (id, folder_id, name, instructor, location, color, starts_on, "
               "ends_on, weekly_slots, reminder_minutes_before, created_at, updated_at, course_id, "
               "instructor_id, term_id, school_id, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
               "?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET " +
               sets;
    }();
    auto done = c.execute_with_kind(sql, r.id, r.folder_id, r.name, r.instructor, r.location,
                                    r.color, r.starts_on, r.ends_on, r.weekly_slots,
                                    int64_t(r.reminder_minutes_before), stamp_or_now(r.created_at),
                                    stamp_or_now(r.updated_at), r.course_id, r.instructor_id,
                                    r.term_id, r.school_id, stored_form(r.deleted_at));
    if (!done) {
        // Two devices that each added a class to the same folder: keep the local one.
        if (is_clash(done.error(), "classes.folder_id")) {
            logging::warn(kModule, "[SchoolSync] class {} skipped: {}", r.id, done.error().message);
            return Row::Skipped;
        }
        return error(std::move(done.error().message));
    }
    return Row::Written;
}

Result<Row> write_exception(database::Connection& c, const PullClassException& r) {
    const std::string updated_at = stamp_or_now(r.updated_at);
    // Another row of the slot goes only when the pulled one is newer; else the local one stays.
    TRY(c.execute(
        "DELETE FROM class_exceptions WHERE class_id = ? AND original_date = ? AND slot_index = ? "
        "AND id != ? AND ? > COALESCE(updated_at, created_at)",
        r.class_id, r.original_date, int64_t(r.slot_index), r.id, updated_at));
    {
        auto statement = TRY(c.prepare(
            "SELECT COUNT(*) AS n FROM class_exceptions WHERE class_id = ? AND original_date = ? "
            "AND slot_index = ? AND id != ?"));
        TRY(statement.bind_all(r.class_id, r.original_date, int64_t(r.slot_index), r.id));
        const auto others = TRY(
            statement.fetch_one([](const database::Row& row) { return row.get<int64_t>("n"); }));
        if (others > 0) {
            logging::warn(kModule,
                          "[SchoolSync] exception {} skipped: a newer local exception "
                          "holds its occurrence",
                          r.id);
            return Row::Skipped;
        }
    }
    TRY(c.execute(
        "INSERT INTO class_exceptions (id, class_id, original_date, slot_index, kind, new_date, "
        "new_start, new_end, new_location, reason, created_at, updated_at, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "kind = excluded.kind, new_date = excluded.new_date, new_start = excluded.new_start, "
        "new_end = excluded.new_end, new_location = excluded.new_location, "
        "reason = excluded.reason, updated_at = excluded.updated_at, "
        "deleted_at = excluded.deleted_at "
        "WHERE excluded.updated_at > COALESCE(class_exceptions.updated_at, "
        "class_exceptions.created_at)",
        r.id, r.class_id, r.original_date, int64_t(r.slot_index), r.kind, r.new_date, r.new_start,
        r.new_end, r.new_location, r.reason, stamp_or_now(r.created_at), updated_at,
        stored_form(r.deleted_at)));
    return Row::Written;
}

Result<Row> write_alarm(database::Connection& c, const PullAlarmLog& r) {
    TRY(c.execute(
        "INSERT OR IGNORE INTO class_alarm_log (id, class_id, occurrence_date, alarm_kind, "
        "fired_at) VALUES (?, ?, ?, ?, ?)",
        r.id, r.class_id, r.occurrence_date, r.alarm_kind, stamp_or_now(r.fired_at)));
    return Row::Written;
}

Result<Row> write_term_or_skip(database::Connection& c, const PullTerm& r) {
    auto done = write_term(c, r);
    if (done) return *done;
    if (is_clash(done.error(), "terms.school_id, terms.label")) {
        // The same term made on two devices: the local one stays.
        logging::warn(kModule, "[SchoolSync] term {} skipped: {}", r.id, done.error().message);
        return Row::Skipped;
    }
    return error(std::move(done.error().message));
}

template <class T, class Write>
Result<void> write_list(database::Connection& connection, std::string_view kind,
                        const std::vector<T>& rows, Write write, std::uint64_t& total) {
    for (const auto& row : rows) {
        auto done = write(connection, row);
        if (!done) {
            logging::warn(kModule, "[SchoolSync] {} {} failed: {}", kind, row.id, done.error());
            return error(fmt::format("{} {} failed: {}", kind, row.id, done.error()));
        }
        ++total;
    }
    return {};
}

}  // namespace

nlohmann::ordered_json imported_counts(const SchoolSyncPullData& page) {
    return nlohmann::ordered_json{{"schools", page.schools.size()},
                                  {"terms", page.terms.size()},
                                  {"courses", page.courses.size()},
                                  {"instructors", page.instructors.size()},
                                  {"classes", page.classes.size()},
                                  {"class_exceptions", page.class_exceptions.size()},
                                  {"class_alarm_log", page.class_alarm_log.size()},
                                  {"folders", page.folders.size()}};
}

Result<ImportOutcome> import_page(const database::Pool& pool, const SchoolSyncPullData& page) {
    logging::info(kModule,
                  "[SchoolSync] Importing: {} schools, {} terms, {} courses, {} instructors, {} "
                  "classes, {} exceptions, {} alarms, {} folders",
                  page.schools.size(), page.terms.size(), page.courses.size(),
                  page.instructors.size(), page.classes.size(), page.class_exceptions.size(),
                  page.class_alarm_log.size(), page.folders.size());
    ImportOutcome outcome;
    if (page.schools.empty() && page.terms.empty() && page.courses.empty() &&
        page.instructors.empty() && page.classes.empty() && page.class_exceptions.empty() &&
        page.class_alarm_log.empty() && page.folders.empty()) {
        return outcome;
    }
    outcome.empty = false;
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(database::Transaction::begin(*connection));
    auto& c = transaction.connection();
    std::uint64_t total = 0;

    for (const auto& folder : page.folders) {
        auto done = api::cloud_sync::upsert_folder(c, folder);
        if (!done) {
            logging::warn(kModule, "[SchoolSync] folder {} failed: {}", folder.id, done.error());
            return error(fmt::format("folder {} failed: {}", folder.id, done.error()));
        }
        ++total;
    }

    TRY(write_list(c, "school", page.schools, write_school, total));
    TRY(write_list(c, "term", page.terms, write_term_or_skip, total));
    TRY(write_list(c, "course", page.courses, write_course, total));
    TRY(write_list(c, "instructor", page.instructors, write_instructor, total));
    TRY(write_list(c, "class", page.classes, write_class, total));
    TRY(write_list(c, "exception", page.class_exceptions, write_exception, total));
    TRY(write_list(c, "alarm", page.class_alarm_log, write_alarm, total));
    TRY(transaction.commit());
    logging::info(kModule, "[SchoolSync] Import complete: {} items", total);
    outcome.imported = total;
    return outcome;
}

Result<void> clear_local_db(const database::Pool& pool) {
    logging::info(kModule, "[SchoolSync] Wiping local DB on sign-out");
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(database::Transaction::begin(*connection));
    for (const char* statement :
         {"DELETE FROM class_alarm_log", "DELETE FROM class_exceptions", "DELETE FROM classes",
          "DELETE FROM transcripts", "DELETE FROM meetings", "DELETE FROM folders"}) {
        auto done = transaction.connection().execute(statement);
        if (!done) {
            logging::warn(kModule, "[SchoolSync] clear_local_db `{}` failed: {}", statement,
                          done.error());
            return error(fmt::format("{} failed: {}", statement, done.error()));
        }
    }
    TRY(transaction.commit());
    logging::info(kModule, "[SchoolSync] Local DB wiped");
    return {};
}

}  // namespace api::school
