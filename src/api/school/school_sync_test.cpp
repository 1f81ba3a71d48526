// The sync import's last-writer-wins rules, its skipped clashes and roll-back, and the wipe.
#include "api/school/school_sync.h"

#include <gtest/gtest.h>

#include "api/school/test_support.h"

namespace api::school {
namespace {

using nlohmann::json;
using testing::class_payload;
using testing::SchoolHarness;

constexpr const char* kT1 = "2026-01-01T10:00:00+00:00";
constexpr const char* kT2 = "2026-02-01T10:00:00+00:00";
constexpr const char* kT0 = "2025-01-01T10:00:00+00:00";

json pulled_class(const std::string& id, const std::string& folder, const std::string& name,
                  const std::optional<std::string>& updated_at,
                  const std::optional<std::string>& deleted_at = std::nullopt) {
    json row = {{"id", id},
                {"folder_id", folder},
                {"name", name},
                {"starts_on", "a"},
                {"ends_on", "b"},
                {"weekly_slots", "[]"},
                {"reminder_minutes_before", 5},
                {"created_at", kT0}};
    if (updated_at) row["updated_at"] = *updated_at;
    row["deleted_at"] = deleted_at ? json(*deleted_at) : json(nullptr);
    return row;
}

struct Fixture : SchoolHarness {
    Fixture() {
        h.record("school-sync-imported");
        exec(std::string("INSERT INTO folders (id, name, tag, position, created_at, updated_at) "
                         "VALUES ('f1', 'Chem', 'chem', 1, '") +
             kT0 + "', '" + kT0 + "')");
        exec(std::string("INSERT INTO classes (id, folder_id, name, starts_on, ends_on, "
                         "weekly_slots, created_at, updated_at) VALUES ('c1', 'f1', 'Local', 'a', "
                         "'b', '[]', '") +
             kT0 + "', '" + kT1 + "')");
    }
    json import(const json& page) { return ok("school_sync_import", {{"data", page}}); }
    std::string import_fails(const json& page) {
        return fails("school_sync_import", {{"data", page}});
    }
};

TEST(SchoolSyncImport, LastWriterWinsByStrictlyGreaterTime) {
    struct Case {
        const char* name;
        std::optional<std::string> updated_at;
        std::optional<std::string> deleted_at;
        std::string expected_name;
        bool deleted;
    };
    const Case cases[] = {
        {"equal times keep local", kT1, std::nullopt, "Local", false},
        {"the same instant in another form keeps local", "2026-01-01T10:00:00.000Z", std::nullopt,
         "Local", false},
        {"older tombstone loses", kT0, kT0, "Local", false},
        {"newer tombstone wins", kT2, kT2, "Pulled", true},
        {"missing updated_at takes the import time", std::nullopt, std::nullopt, "Pulled", false},
    };
    for (const auto& c : cases) {
        Fixture s;
        EXPECT_EQ(s.import({{"classes",
                             {pulled_class("c1", "f1", "Pulled", c.updated_at, c.deleted_at)}}}),
                  (json{{"imported", 1}}))
            << c.name;
        EXPECT_EQ(s.text("SELECT name AS v FROM classes WHERE id = 'c1'"), c.expected_name)
            << c.name;
        EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM classes WHERE deleted_at IS NOT NULL"),
                  c.deleted ? 1 : 0)
            << c.name;
    }
    // A newer live row revives a local tombstone.
    Fixture s;
    s.exec(std::string("UPDATE classes SET deleted_at = '") + kT1 + "'");
    s.import({{"classes", {pulled_class("c1", "f1", "Back", kT2)}}});
    EXPECT_EQ(s.text("SELECT name || '/' || IFNULL(deleted_at, 'live') AS v FROM classes"),
              "Back/live");
    // Pulled times are stored in the layer's form.
    s.import({{"classes", {pulled_class("c2", "f2", "New", "2026-03-01T10:00:00.500Z")}},
              {"folders", {{{"id", "f2"}, {"name", "N"}, {"tag", "n"}}}}});
    EXPECT_EQ(s.text("SELECT updated_at AS v FROM classes WHERE id = 'c2'"),
              "2026-03-01T10:00:00.500+00:00");
}

TEST(SchoolSyncImport, SchoolWithoutUpdatedAtWinsAndCatalogueKeepsParents) {
    Fixture s;
    s.exec(std::string("INSERT INTO schools (id, name, normalized_name, created_at, updated_at) "
                       "VALUES ('s1', 'Old', 'old', '") +
           kT0 + "', '" + kT2 + "')");
    s.exec(std::string("INSERT INTO terms (id, school_id, label, kind, created_at, updated_at) "
                       "VALUES ('t1', 's1', 'Fall', 'semester', '") +
           kT0 + "', '" + kT0 + "')");
    s.exec(
        "INSERT INTO schools (id, name, normalized_name, created_at, updated_at) VALUES "
        "('s2', 'Other', 'other', '2025-01-01', '2025-01-01')");
    s.import({{"schools", {{{"id", "s1"}, {"name", "New"}, {"normalized_name", "new"}}}},
              {"terms",
               {{{"id", "t1"},
                 {"school_id", "s2"},
                 {"label", "Spring"},
                 {"kind", "semester"},
                 {"updated_at", kT2}}}}});
    EXPECT_EQ(s.text("SELECT name AS v FROM schools WHERE id = 's1'"), "New");
    EXPECT_EQ(s.text("SELECT school_id || '/' || label AS v FROM terms"), "s1/Spring");
}

TEST(SchoolSyncImport, FolderMergeMovesABoundClassOntoThePulledId) {
    Fixture s;
    s.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_id) VALUES ('m1', 'L', "
        "'2026-01-01', '2026-01-01', 'f1')");
    EXPECT_EQ(
        s.import({{"folders",
                   {{{"id", "cloud-f"}, {"name", "Chem"}, {"tag", "chem"}, {"updated_at", kT2}}}}}),
        (json{{"imported", 1}}));
    EXPECT_EQ(s.text("SELECT folder_id AS v FROM classes WHERE id = 'c1'"), "cloud-f");
    EXPECT_EQ(s.text("SELECT folder_id AS v FROM meetings"), "cloud-f");
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM folders"), 1);
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM pragma_foreign_key_check"), 0);
}

TEST(SchoolSyncImport, ClashesAreSkippedAndCountedInsteadOfWedgingTheSync) {
    Fixture s;
    s.exec(std::string("INSERT INTO schools (id, name, normalized_name, created_at, updated_at) "
                       "VALUES ('s1', 'S', 's', '") +
           kT0 + "', '" + kT0 + "')");
    s.exec(std::string("INSERT INTO terms (id, school_id, label, kind, created_at) VALUES "
                       "('t-local', 's1', 'Fall', 'semester', '") +
           kT0 + "')");
    const json page = {
        {"terms",
         {{{"id", "t-cloud"}, {"school_id", "s1"}, {"label", "Fall"}, {"kind", "semester"}}}},
        {"classes", {pulled_class("c-cloud", "f1", "Twin", kT2)}},
        {"class_alarm_log",
         {{{"id", "a1"},
           {"class_id", "c1"},
           {"occurrence_date", "d"},
           {"alarm_kind", "start"},
           {"fired_at", kT1}}}}};
    EXPECT_EQ(s.import(page), (json{{"imported", 3}}));
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM terms"), 1);
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM classes"), 1);
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM class_alarm_log"), 1);
    // The same alarm id again: skipped, counted, the first firing kept.
    json again = {{"class_alarm_log",
                   {{{"id", "a1"},
                     {"class_id", "c1"},
                     {"occurrence_date", "d"},
                     {"alarm_kind", "start"},
                     {"fired_at", kT2}}}}};
    EXPECT_EQ(s.import(again), (json{{"imported", 1}}));
    EXPECT_EQ(s.text("SELECT fired_at AS v FROM class_alarm_log"), kT1);
}

TEST(SchoolSyncImport, AnExceptionReplacesAnotherOfItsSlotOnlyWhenNewer) {
    auto exception = [](const std::string& id, const std::string& updated_at) {
        return json{{"id", id},
                    {"class_id", "c1"},
                    {"original_date", "2026-01-05"},
                    {"slot_index", 0},
                    {"kind", "cancel"},
                    {"created_at", kT0},
                    {"updated_at", updated_at}};
    };
    for (bool pulled_newer : {true, false}) {
        Fixture s;
        s.exec(std::string("INSERT INTO class_exceptions (id, class_id, original_date, slot_index, "
                           "kind, created_at, updated_at) VALUES ('e-local', 'c1', '2026-01-05', "
                           "0, 'cancel', '") +
               kT0 + "', '" + kT1 + "')");
        EXPECT_EQ(
            s.import({{"class_exceptions", {exception("e-cloud", pulled_newer ? kT2 : kT0)}}}),
            (json{{"imported", 1}}));
        EXPECT_EQ(s.text("SELECT group_concat(id) AS v FROM class_exceptions"),
                  pulled_newer ? "e-cloud" : "e-local");
    }
}

TEST(SchoolSyncImport, AFailingRowRollsThePageBackWithoutAnEvent) {
    Fixture s;
    const json page = {{"folders", {{{"id", "f9"}, {"name", "New"}, {"tag", "new"}}}},
                       {"schools", {{{"id", "s9"}, {"name", "S"}, {"normalized_name", "s"}}}},
                       {"class_exceptions",
                        {{{"id", "e9"},
                          {"class_id", "c-missing"},
                          {"original_date", "d"},
                          {"slot_index", 0},
                          {"kind", "cancel"}}}}};
    EXPECT_EQ(s.import_fails(page),
              "exception e9 failed: error returned from database: (code: 787) FOREIGN KEY "
              "constraint failed");
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM folders WHERE id = 'f9'"), 0);
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM schools"), 0);
    EXPECT_TRUE(s.h.recorded().empty());

    EXPECT_EQ(
        s.import_fails({{"courses", {{{"id", "k"}, {"school_id", "s-missing"}, {"code", "X"}}}}}),
        "course k failed: error returned from database: (code: 787) FOREIGN KEY constraint "
        "failed");
}

TEST(SchoolSyncImport, EventAfterANonEmptyPageOnly) {
    Fixture s;
    EXPECT_EQ(s.import(json::object()), (json{{"imported", 0}}));
    EXPECT_TRUE(s.h.recorded().empty());
    // Every row loses and still counts; the event carries the list lengths.
    s.import({{"classes", {pulled_class("c1", "f1", "Old", kT0)}}});
    const auto events = s.h.recorded();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, (json{{"schools", 0},
                                      {"terms", 0},
                                      {"courses", 0},
                                      {"instructors", 0},
                                      {"classes", 1},
                                      {"class_exceptions", 0},
                                      {"class_alarm_log", 0},
                                      {"folders", 0}}));
    EXPECT_EQ(s.h.recorded_texts().at(0),
              R"({"schools":0,"terms":0,"courses":0,"instructors":0,"classes":1,)"
              R"("class_exceptions":0,"class_alarm_log":0,"folders":0})");
}

TEST(SchoolSyncWipe, DeletesTheSyncedContentAndKeepsTheCatalogue) {
    Fixture s;
    s.ok("api_school_create_or_find_school", {{"payload", {{"name", "Oxford"}}}});
    s.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'L', "
        "'2026-01-01', '2026-01-01')");
    s.exec(
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES "
        "('m1', 'done', '2026-01-01', '2026-01-01')");
    s.exec("INSERT INTO user_notes (meeting_id) VALUES ('m1')");
    s.exec(
        "INSERT INTO class_alarm_log (id, class_id, occurrence_date, alarm_kind, fired_at) "
        "VALUES ('a', 'c1', 'd', 'start', '2026-01-01')");
    EXPECT_TRUE(s.ok("school_sync_clear_local_db").is_null());
    for (const char* table :
         {"classes", "class_alarm_log", "meetings", "folders", "summary_processes", "user_notes"}) {
        EXPECT_EQ(s.count(std::string("SELECT COUNT(*) AS n FROM ") + table), 0) << table;
    }
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM schools"), 1);
    EXPECT_TRUE(s.ok("school_sync_clear_local_db").is_null());  // an empty database too
}

}  // namespace
}  // namespace api::school
