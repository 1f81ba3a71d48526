#include "api/cloud_sync.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "system/testing/library_fixture.h"

namespace {

using nlohmann::json;

struct Import : sys::testing::LibraryFixture {
    void SetUp() override {
        LibraryFixture::SetUp();
        api::register_commands(h.table);
        h.record("cloud-sync-imported");
    }
    testing_support::CommandReply import(json page) {
        return h.call("cloud_sync_import", {{"data", std::move(page)}});
    }
    void local_meeting(const std::string& id, const std::string& updated) {
        exec(
            "INSERT INTO meetings (id, title, created_at, updated_at, speaker_names, is_private, "
            "title_user_set) VALUES ('" +
            id + "', 'Local', '2025-01-01T00:00:00+00:00', '" + updated +
            "', '{\"A\":\"Ann\"}', 1, 1)");
    }
};

TEST_F(Import, EmptyPageOpensNothing) {
    auto reply = import({{"summary_revisions", json::array({1, 2})}, {"has_more", false}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, json({{"imported", 0}}));
    EXPECT_TRUE(h.recorded().empty());
}

TEST_F(Import, ReaderRefusesBadPagesBeforeTheDatabase) {
    for (const json& page :
         {json{{"meetings", nullptr}},
          json{{"meetings", {{{"id", "m"}, {"title", "t"}, {"is_private", nullptr}}}}},
          json{{"folders", {{{"id", "f"}, {"name", "n"}, {"tag", "t"}, {"position", nullptr}}}}},
          json{{"transcripts",
                {{{"id", "t"},
                  {"meeting_id", "m"},
                  {"transcript", "x"},
                  {"timestamp", "0"},
                  {"sequence_id", 1.5}}}}}}) {
        auto reply = import(page);
        EXPECT_FALSE(reply.ok) << page;
        EXPECT_NE(reply.value.get<std::string>().find("data"), std::string::npos) << reply.value;
    }
    EXPECT_EQ(count("SELECT count(*) AS n FROM meetings"), 0);
}

TEST_F(Import, MeetingMergeRules) {
    local_meeting("same", "2026-01-10T00:00:00+00:00");
    local_meeting("newer", "2026-01-10T00:00:00+00:00");
    local_meeting("silent", "2026-01-10T00:00:00+00:00");
    local_meeting("cleared", "2026-01-10T00:00:00+00:00");
    local_meeting("zulu", "2026-01-10T10:00:00.5+00:00");
    json meetings = json::array({
        {{"id", "same"}, {"title", "Cloud"}, {"updated_at", "2026-01-10T00:00:00+00:00"}},
        {{"id", "newer"},
         {"title", "Cloud"},
         {"tags", {"work"}},
         {"is_private", false},
         {"title_user_set", false},
         {"speaker_names", {{"B", "Bo"}}},
         {"updated_at", "2026-01-11T00:00:00+00:00"}},
        {{"id", "silent"}, {"title", "Cloud"}, {"updated_at", "2026-01-11T00:00:00+00:00"}},
        {{"id", "cleared"},
         {"title", "Cloud"},
         {"speaker_names", json::object()},
         {"updated_at", "2026-01-11T00:00:00+00:00"}},
        // Earlier as an instant though greater as text ("Z" against "+00:00", no fraction).
        {{"id", "zulu"}, {"title", "Cloud"}, {"updated_at", "2026-01-10T10:00:00Z"}},
        {{"id", "fresh"}, {"title", "New"}},
    });
    auto reply = import({{"meetings", meetings}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, json({{"imported", 6}}));
    EXPECT_EQ(text_of("SELECT title AS v FROM meetings WHERE id = 'same'"), "Local");
    EXPECT_EQ(text_of("SELECT title AS v FROM meetings WHERE id = 'zulu'"), "Local");
    EXPECT_EQ(text_of("SELECT title AS v FROM meetings WHERE id = 'newer'"), "Cloud");
    EXPECT_EQ(text_of("SELECT tags AS v FROM meetings WHERE id = 'newer'"), R"(["work"])");
    EXPECT_EQ(text_of("SELECT speaker_names AS v FROM meetings WHERE id = 'newer'"),
              R"({"B":"Bo"})");
    EXPECT_EQ(count("SELECT is_private + title_user_set AS n FROM meetings WHERE id = 'newer'"), 2);
    EXPECT_EQ(text_of("SELECT created_at AS v FROM meetings WHERE id = 'newer'"),
              "2025-01-01T00:00:00+00:00");
    EXPECT_EQ(text_of("SELECT speaker_names AS v FROM meetings WHERE id = 'silent'"),
              R"({"A":"Ann"})");
    EXPECT_FALSE(text_of("SELECT speaker_names AS v FROM meetings WHERE id = 'cleared'"));
    EXPECT_FALSE(text_of("SELECT tags AS v FROM meetings WHERE id = 'fresh'"));
    EXPECT_EQ(text_of("SELECT status AS v FROM meetings WHERE id = 'fresh'"), "completed");
    auto events = h.recorded();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["meetings"], 6);
    EXPECT_EQ(events[0].second["transcripts"], 0);
}

TEST_F(Import, SegmentsSummariesNotesAndTemplates) {
    local_meeting("m", "2026-01-10T00:00:00+00:00");
    exec(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, speaker_id, updated_at) "
        "VALUES ('t1', 'm', 'stored text', '00:01', 'SPEAKER_01', '2026-01-01T00:00:00Z');"
        "INSERT INTO summary_processes (meeting_id, status, result, revision, created_at, "
        "updated_at) VALUES ('m', 'completed', '{\"v\":3}', 3, 'x', 'x');"
        "INSERT INTO user_notes (id, meeting_id, content_json, created_at, updated_at) VALUES "
        "('local-note', 'm', '[\"mine\"]', 'x', '2026-02-01T00:00:00+00:00');"
        "INSERT INTO templates (id, name, description, content, updated_at) VALUES "
        "('tpl', 'Mine', 'd', '{}', '2026-02-01T00:00:00+00:00');");
    json page = {
        {"transcripts",
         {{{"id", "t1"},
           {"meeting_id", "m"},
           {"transcript", "changed"},
           {"timestamp", "00:01"},
           {"summary", "s"},
           {"speaker_label", nullptr},
           {"updated_at", "2026-01-02T00:00:00Z"}}}},
        {"summaries",
         {{{"meeting_id", "m"},
           {"status", "error"},
           {"result", {{"v", 2}}},
           {"revision", 2},
           {"error", "e"},
           {"chunk_count", 4}}}},
        // Older than the local edit: the local note stays.
        {"user_notes",
         {{{"id", "cloud-note"},
           {"meeting_id", "m"},
           {"content_json", {"cloud"}},
           {"updated_at", "2026-01-15T00:00:00Z"}}}},
        {"templates",
         {{{"id", "tpl"}, {"name", "Cloud"}, {"updated_at", "2026-01-15T00:00:00Z"}},
          {{"id", "tpl2"}, {"name", "New"}, {"content", {{"sections", json::array()}}}}}},
    };
    auto reply = import(page);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["imported"], 5);
    EXPECT_EQ(text_of("SELECT transcript AS v FROM transcripts WHERE id = 't1'"), "stored text");
    EXPECT_EQ(text_of("SELECT summary AS v FROM transcripts WHERE id = 't1'"), "s");
    EXPECT_EQ(text_of("SELECT speaker_id AS v FROM transcripts WHERE id = 't1'"), "SPEAKER_01");
    EXPECT_EQ(text_of("SELECT status AS v FROM summary_processes"), "error");
    EXPECT_EQ(text_of("SELECT result AS v FROM summary_processes"), R"({"v":3})");
    EXPECT_EQ(count("SELECT revision AS n FROM summary_processes"), 3);
    EXPECT_EQ(count("SELECT chunk_count AS n FROM summary_processes"), 4);
    EXPECT_EQ(text_of("SELECT content_json AS v FROM user_notes"), R"(["mine"])");
    EXPECT_EQ(text_of("SELECT name AS v FROM templates WHERE id = 'tpl'"), "Mine");
    EXPECT_EQ(text_of("SELECT content AS v FROM templates WHERE id = 'tpl2'"),
              R"({"sections":[]})");

    // A newer note replaces the content and keeps the stored id; a note without a document
    // is an empty one; an equal revision replaces the summary's result.
    page = {{"user_notes",
             {{{"id", "cloud-note"},
               {"meeting_id", "m"},
               {"content_json", {"cloud"}},
               {"updated_at", "2026-03-01T00:00:00Z"}}}},
            {"summaries",
             {{{"meeting_id", "m"},
               {"status", "completed"},
               {"result", {{"v", 4}}},
               {"revision", 3}}}}};
    ASSERT_TRUE(import(page).ok);
    EXPECT_EQ(text_of("SELECT content_json AS v FROM user_notes"), R"(["cloud"])");
    EXPECT_EQ(text_of("SELECT id AS v FROM user_notes"), "local-note");
    EXPECT_EQ(text_of("SELECT result AS v FROM summary_processes"), R"({"v":4})");
    local_meeting("m2", "2026-01-10T00:00:00+00:00");
    ASSERT_TRUE(
        import({{"user_notes", {{{"id", "n2"}, {"meeting_id", "m2"}, {"content_json", nullptr}}}}})
            .ok);
    EXPECT_EQ(text_of("SELECT content_json AS v FROM user_notes WHERE meeting_id = 'm2'"), "[]");
}

TEST_F(Import, FolderMergeMovesClassAndMeetings) {
    exec(
        "INSERT INTO folders (id, name, tag, position, created_at, updated_at) VALUES "
        "('local-f', 'Biology', 'biology', 1, '2026-01-01T00:00:00+00:00', "
        "'2026-01-01T00:00:00+00:00');"
        "INSERT INTO classes (id, folder_id, name, starts_on, ends_on, weekly_slots, created_at, "
        "updated_at) VALUES ('c', 'local-f', 'Bio', '2026-01-01', '2026-06-01', '[]', 'x', 'x');"
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_id) VALUES ('m', 't', "
        "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', 'local-f');");
    json page = {{"folders",
                  {{{"id", "cloud-f"},
                    {"name", "Bio (cloud)"},
                    {"tag", "biology"},
                    {"position", 3},
                    {"updated_at", "2026-02-01T00:00:00Z"}},
                   {{"id", "gone"},
                    {"name", "Old"},
                    {"tag", "old"},
                    {"deleted_at", "2026-02-01T00:00:00Z"}}}}};
    auto reply = import(page);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(text_of("SELECT folder_id AS v FROM classes"), "cloud-f");
    EXPECT_EQ(text_of("SELECT folder_id AS v FROM meetings"), "cloud-f");
    EXPECT_EQ(text_of("SELECT name AS v FROM folders WHERE id = 'cloud-f'"), "Bio (cloud)");
    EXPECT_EQ(count("SELECT count(*) AS n FROM folders WHERE id = 'local-f'"), 0);
    EXPECT_TRUE(text_of("SELECT color AS v FROM folders WHERE id = 'gone'") == std::nullopt);
    EXPECT_TRUE(text_of("SELECT deleted_at AS v FROM folders WHERE id = 'gone'"));
}

TEST_F(Import, FailingRecordRollsThePageBack) {
    json page = {
        {"folders", {{{"id", "f"}, {"name", "n"}, {"tag", "n"}}}},
        {"meetings", {{{"id", "m"}, {"title", "t"}}}},
        {"transcripts",
         {{{"id", "t1"}, {"meeting_id", "m"}, {"transcript", "a"}, {"timestamp", "0"}},
          {{"id", "t2"}, {"meeting_id", "ghost"}, {"transcript", "b"}, {"timestamp", "0"}}}}};
    auto reply = import(page);
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("transcript t2 failed: "))
        << reply.value;
    EXPECT_EQ(count("SELECT count(*) AS n FROM meetings"), 0);
    EXPECT_EQ(count("SELECT count(*) AS n FROM folders"), 0);
    EXPECT_EQ(count("SELECT count(*) AS n FROM transcripts"), 0);
    EXPECT_TRUE(h.recorded().empty());
}

TEST(CloudSyncTimes, InstantsCompareAcrossForms) {
    struct Case {
        const char* pulled;
        const char* stored;
        bool newer;
    };
    for (const auto& c : std::vector<Case>{
             {"2026-01-10T10:00:00Z", "2026-01-10T10:00:00.5+00:00", false},
             {"2026-01-10T10:00:01Z", "2026-01-10T10:00:00.5+00:00", true},
             {"2026-01-10T12:00:00+02:00", "2026-01-10T10:00:00Z", false},  // the same instant
             {"2026-01-10T12:00:00+01:00", "2026-01-10T10:00:00Z", true},
             {"b", "a", true},  // text when one does not parse
             {"a", "a", false},
         }) {
        EXPECT_EQ(api::cloud_sync::is_newer(c.pulled, c.stored), c.newer)
            << c.pulled << " " << c.stored;
    }
}

}  // namespace
