#include "database/repositories/class.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/repositories/folder.h"
#include "database/testing/test_db.h"

namespace database::repositories {
namespace {

using database::testing::TestDatabase;
using Repo = ClassRepository;

constexpr const char* kForeignKeyFailed =
    "error returned from database: (code: 787) FOREIGN KEY constraint failed";

std::string make_folder(TestDatabase& db, const std::string& name) {
    return FolderRepository::create_folder(db.pool(), name, std::nullopt, std::nullopt).value().id;
}

NewClass values(const std::string& name, const std::string& starts_on = "2025-09-01") {
    NewClass v;
    v.name = name;
    v.starts_on = starts_on;
    v.ends_on = "2025-12-15";
    v.weekly_slots = R"([{"weekday":1,"start":"10:00","end":"10:50"}])";
    return v;
}

TEST(ClassRepository, CreateWritesEverySeventeenKeysAndStoresTextUnchecked) {
    TestDatabase db;
    NewClass odd = values("Organic Chemistry");
    odd.starts_on = "2025-12-31";
    odd.ends_on = "2025-01-01";  // before the start: stored as given
    odd.weekly_slots = "monday";
    odd.reminder_minutes_before = -5;
    odd.instructor = "Dr. Vale";
    odd.term_id = "term-1";
    const auto created = Repo::create_class(db.pool(), make_folder(db, "Chem"), odd).value();
    EXPECT_EQ(created.id.rfind("class-", 0), 0u);
    EXPECT_EQ(created.id.size(), 6u + 36u);

    const auto stored = Repo::get_class(db.pool(), created.id).value();
    ASSERT_TRUE(stored);
    const auto json = to_json(*stored);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "id", "folder_id", "name", "instructor", "location", "color", "starts_on",
                  "ends_on", "weekly_slots", "reminder_minutes_before", "created_at", "updated_at",
                  "course_id", "instructor_id", "term_id", "school_id", "deleted_at"}));
    EXPECT_EQ(json["weekly_slots"], "monday");
    EXPECT_EQ(json["starts_on"], "2025-12-31");
    EXPECT_EQ(json["ends_on"], "2025-01-01");
    EXPECT_EQ(json["reminder_minutes_before"], -5);
    EXPECT_EQ(json["instructor"], "Dr. Vale");
    EXPECT_TRUE(json["color"].is_null());
    EXPECT_TRUE(json["location"].is_null());
    EXPECT_TRUE(json["deleted_at"].is_null());
    EXPECT_EQ(json["term_id"], "term-1");
    EXPECT_EQ(json["created_at"], json["updated_at"]);
    EXPECT_EQ(json["created_at"].get<std::string>().back(), 'Z');
    EXPECT_EQ(to_json(created).dump(), json.dump());

    NewClass empty_slots = values("Physics");
    empty_slots.weekly_slots = "[]";
    const auto physics =
        Repo::create_class(db.pool(), make_folder(db, "Phys"), empty_slots).value();
    EXPECT_EQ(to_json(physics)["weekly_slots"], "[]");  // a string, not an array
}

TEST(ClassRepository, FolderStatesOnCreate) {
    TestDatabase db;
    const std::string folder = make_folder(db, "Chem");
    ASSERT_TRUE(Repo::create_class(db.pool(), folder, values("Chem")).has_value());

    const auto second = Repo::create_class(db.pool(), folder, values("Chem again"));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(),
              "encountered unexpected or invalid data: A class already exists "
              "for this folder");

    // A deleted class still holds its folder.
    db.exec("UPDATE classes SET deleted_at = '2025-01-01T00:00:00+00:00'");
    const auto after_delete = Repo::create_class(db.pool(), folder, values("Chem third"));
    ASSERT_FALSE(after_delete.has_value());
    EXPECT_EQ(after_delete.error(), second.error());

    const auto missing = Repo::create_class(db.pool(), "folder-none", values("Nowhere"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), kForeignKeyFailed) << missing.error();
    EXPECT_EQ(db.count("SELECT COUNT(*) AS n FROM classes"), 1);
}

TEST(ClassRepository, ListLeavesOutDeletedAndSortsAsText) {
    TestDatabase db;
    const auto add = [&](const std::string& name, const std::string& starts_on) {
        return Repo::create_class(db.pool(), make_folder(db, "F " + name), values(name, starts_on))
            .value()
            .id;
    };
    add("b class", "2025-10-01");
    add("a class", "2025-10-01");
    add("Z class", "2025-10-01");  // upper case sorts first
    add("late", "2025-09-01");
    const auto gone = add("gone", "2025-01-01");
    db.exec("UPDATE classes SET deleted_at = '2025-02-01T00:00:00+00:00' WHERE id = '" + gone +
            "'");

    std::vector<std::string> names;
    const auto listed = Repo::list_classes(db.pool()).value();
    for (const auto& c : listed) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"late", "Z class", "a class", "b class"}));

    const auto deleted = Repo::get_class(db.pool(), gone).value();
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(deleted->deleted_at);
    EXPECT_EQ(to_json(*deleted)["deleted_at"], "2025-02-01T00:00:00Z");
    EXPECT_FALSE(Repo::get_class(db.pool(), "class-none").value());
}

TEST(ClassRepository, PatchKeepsAbsentNullAndValueApart) {
    TestDatabase db;
    NewClass v = values("Chem");
    v.instructor = "Vale";
    v.location = "Room 4";
    v.course_id = "course-1";
    const auto id = Repo::create_class(db.pool(), make_folder(db, "Chem"), v).value().id;
    db.exec("UPDATE classes SET updated_at = '2000-01-01T00:00:00+00:00'");

    EXPECT_FALSE(Repo::update_class(db.pool(), id, ClassPatch{}).value());
    EXPECT_EQ(db.text("SELECT updated_at AS v FROM classes"), "2000-01-01T00:00:00+00:00");

    ClassPatch patch;
    patch.instructor = std::optional<std::string>();  // NULL
    patch.color = std::optional<std::string>("teal");
    patch.reminder_minutes_before = 0;
    patch.name = "Chemistry";
    ASSERT_TRUE(Repo::update_class(db.pool(), id, patch).value());
    const auto after = Repo::get_class(db.pool(), id).value().value();
    EXPECT_FALSE(after.instructor);
    EXPECT_EQ(after.location, "Room 4");  // not named: kept
    EXPECT_EQ(after.course_id, "course-1");
    EXPECT_EQ(after.color, "teal");
    EXPECT_EQ(after.reminder_minutes_before, 0);
    EXPECT_EQ(after.name, "Chemistry");
    EXPECT_GT(after.updated_at, after.created_at - std::chrono::hours(1));
    EXPECT_NE(db.text("SELECT updated_at AS v FROM classes"), "2000-01-01T00:00:00+00:00");

    EXPECT_FALSE(Repo::update_class(db.pool(), "class-none", patch).value());

    // A deleted class is updated and stays deleted.
    db.exec("UPDATE classes SET deleted_at = '2025-02-01T00:00:00+00:00'");
    ClassPatch rename;
    rename.name = "Renamed";
    ASSERT_TRUE(Repo::update_class(db.pool(), id, rename).value());
    const auto deleted = Repo::get_class(db.pool(), id).value().value();
    EXPECT_EQ(deleted.name, "Renamed");
    EXPECT_TRUE(deleted.deleted_at);
}

TEST(ClassRepository, MeetingInLiveClass) {
    TestDatabase db;
    const std::string live = make_folder(db, "Organic Chemistry");
    const std::string no_class = make_folder(db, "Plain Folder");
    const std::string dead_class = make_folder(db, "Dead Class");
    const std::string dead_folder = make_folder(db, "Dead Folder");
    ASSERT_TRUE(Repo::create_class(db.pool(), live, values("Chem")).has_value());
    const auto dead = Repo::create_class(db.pool(), dead_class, values("Dead")).value().id;
    ASSERT_TRUE(Repo::create_class(db.pool(), dead_folder, values("Gone folder")).has_value());
    db.exec("UPDATE classes SET deleted_at = '2025-01-01T00:00:00+00:00' WHERE id = '" + dead +
            "'");
    db.exec("UPDATE folders SET deleted_at = '2025-01-01T00:00:00+00:00' WHERE id = '" +
            dead_folder + "'");

    struct Case {
        const char* tags;  // SQL literal
        bool expected;
    };
    const Case cases[] = {
        {"'[\"organic-chemistry\"]'", true},
        {"'[\"misc\",\"organic-chemistry\"]'", true},
        {"'[\"plain-folder\"]'", false},
        {"'[\"dead-class\"]'", false},
        {"'[\"dead-folder\"]'", false},
        {"'[]'", false},
        {"NULL", false},
        {"'not json'", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags);
        const std::string id = "m" + std::to_string(n++);
        db.add_meeting(id, ", tags", std::string(", ") + c.tags);
        EXPECT_EQ(Repo::meeting_in_live_class(db.pool(), id).value(), c.expected);
    }
    EXPECT_FALSE(Repo::meeting_in_live_class(db.pool(), "unknown").value());
}

}  // namespace
}  // namespace database::repositories

namespace database::repositories {
namespace {

TEST(ClassAlarmLog, RecordsEachFiringOnce) {
    TestDatabase db;
    EXPECT_TRUE(Repo::list_alarms(db.pool()).value().empty());
    const auto id =
        Repo::create_class(db.pool(), make_folder(db, "Chem"), values("Chem")).value().id;
    EXPECT_FALSE(Repo::has_alarm_fired(db.pool(), id, "2025-09-01", "start").value());

    const auto first = Repo::record_alarm_fired(db.pool(), id, "2025-09-01", "start").value();
    EXPECT_EQ(first.id.rfind("classalarm-", 0), 0u);
    const auto again = Repo::record_alarm_fired(db.pool(), id, "2025-09-01", "start").value();
    EXPECT_EQ(to_json(again).dump(), to_json(first).dump());
    EXPECT_EQ(db.count("SELECT COUNT(*) AS n FROM class_alarm_log"), 1);

    struct Case {
        const char* date;
        const char* kind;
        bool fired;
    };
    const Case cases[] = {
        {"2025-09-01", "start", true},  {"2025-09-01", "reminder", false},
        {"2025-09-02", "start", false}, {"2025-9-1", "start", false},
        {"2025-09-01", "START", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.kind);
        EXPECT_EQ(Repo::has_alarm_fired(db.pool(), id, c.date, c.kind).value(), c.fired);
    }

    ASSERT_TRUE(Repo::record_alarm_fired(db.pool(), id, "2025-09-01", "reminder").has_value());
    // A deleted class can still be recorded against.
    db.exec("UPDATE classes SET deleted_at = '2025-10-01T00:00:00+00:00'");
    ASSERT_TRUE(Repo::record_alarm_fired(db.pool(), id, "2025-09-08", "start").has_value());
    db.exec(
        "UPDATE class_alarm_log SET fired_at = '2024-01-01T00:00:00+00:00' "
        "WHERE occurrence_date = '2025-09-08'");
    const auto listed = Repo::list_alarms(db.pool()).value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed.front().occurrence_date, "2025-09-08");  // oldest fired_at first
    EXPECT_EQ(to_json(listed.front())["fired_at"], "2024-01-01T00:00:00Z");

    const auto orphan = Repo::record_alarm_fired(db.pool(), "class-none", "2025-09-01", "start");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error(), kForeignKeyFailed);
}

}  // namespace
}  // namespace database::repositories

namespace database::repositories {
namespace {

NewException cancel(const std::string& class_id, const std::string& date, int32_t slot,
                    std::optional<std::string> reason = std::nullopt) {
    NewException e;
    e.class_id = class_id;
    e.original_date = date;
    e.slot_index = slot;
    e.kind = "cancel";
    e.reason = std::move(reason);
    return e;
}

TEST(ClassExceptions, OccurrenceStates) {
    TestDatabase db;
    const auto id =
        Repo::create_class(db.pool(), make_folder(db, "Chem"), values("Chem")).value().id;
    const auto first =
        Repo::upsert_exception(db.pool(), cancel(id, "2025-09-08", 0, "ill")).value();
    EXPECT_EQ(first.id.rfind("classexc-", 0), 0u);
    EXPECT_EQ(first.updated_at, first.created_at);

    NewException move = cancel(id, "2025-09-08", 0);
    move.kind = "reschedule";
    move.new_date = "2025-09-09";
    move.new_start = "";
    move.new_end = "11:00";
    const auto moved = Repo::upsert_exception(db.pool(), move).value();
    EXPECT_NE(moved.id, first.id);
    auto listed = Repo::list_exceptions(db.pool(), id).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].kind, "reschedule");
    EXPECT_EQ(listed[0].new_start, "");  // empty text, not NULL
    EXPECT_FALSE(listed[0].reason);      // every old field dropped
    EXPECT_FALSE(listed[0].new_location);

    // Back to a cancel: the moved fields go.
    const auto again = Repo::upsert_exception(db.pool(), cancel(id, "2025-09-08", 0)).value();
    const auto json = to_json(Repo::list_exceptions(db.pool(), id).value().at(0));
    EXPECT_EQ(json["id"], again.id);
    EXPECT_TRUE(json["new_date"].is_null());
    EXPECT_TRUE(json["new_end"].is_null());
    EXPECT_TRUE(json["deleted_at"].is_null());
    EXPECT_EQ(json.size(), 13u);

    // Remove twice, then a new cancel takes the tombstone's key with a new id.
    EXPECT_TRUE(Repo::remove_exception(db.pool(), again.id).value());
    EXPECT_FALSE(Repo::remove_exception(db.pool(), again.id).value());
    EXPECT_FALSE(Repo::remove_exception(db.pool(), "classexc-none").value());
    EXPECT_TRUE(Repo::list_exceptions(db.pool(), id).value().empty());
    EXPECT_EQ(db.count("SELECT COUNT(*) AS n FROM class_exceptions WHERE deleted_at IS NOT NULL"),
              1);
    const auto revived = Repo::upsert_exception(db.pool(), cancel(id, "2025-09-08", 0)).value();
    EXPECT_NE(revived.id, again.id);
    EXPECT_EQ(db.count("SELECT COUNT(*) AS n FROM class_exceptions"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) AS n FROM class_exceptions WHERE deleted_at IS NULL"), 1);

    // Slots and dates are separate keys, compared as text; odd slot indices are kept.
    ASSERT_TRUE(Repo::upsert_exception(db.pool(), cancel(id, "2025-09-08", 1)).has_value());
    ASSERT_TRUE(Repo::upsert_exception(db.pool(), cancel(id, "2025-9-8", -1)).has_value());
    ASSERT_TRUE(Repo::upsert_exception(db.pool(), cancel(id, "2025-09-01", 7)).has_value());
    std::vector<std::string> dates;
    const auto all = Repo::list_exceptions(db.pool(), id).value();
    for (const auto& e : all) dates.push_back(e.original_date);
    EXPECT_EQ(dates,
              (std::vector<std::string>{"2025-09-01", "2025-09-08", "2025-09-08", "2025-9-8"}));
}

TEST(ClassExceptions, MissingClassChangesNothing) {
    TestDatabase db;
    const auto id =
        Repo::create_class(db.pool(), make_folder(db, "Chem"), values("Chem")).value().id;
    ASSERT_TRUE(Repo::upsert_exception(db.pool(), cancel(id, "2025-09-08", 0, "kept")).has_value());
    const auto failed = Repo::upsert_exception(db.pool(), cancel("class-none", "2025-09-08", 0));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), kForeignKeyFailed);
    EXPECT_TRUE(Repo::list_exceptions(db.pool(), "class-none").value().empty());
    EXPECT_EQ(Repo::list_exceptions(db.pool(), id).value().at(0).reason, "kept");

    // A deleted class keeps its exceptions listed and still takes new ones.
    db.exec("UPDATE classes SET deleted_at = '2025-10-01T00:00:00+00:00'");
    ASSERT_TRUE(Repo::upsert_exception(db.pool(), cancel(id, "2025-09-15", 0)).has_value());
    EXPECT_EQ(Repo::list_exceptions(db.pool(), id).value().size(), 2u);
}

}  // namespace
}  // namespace database::repositories
