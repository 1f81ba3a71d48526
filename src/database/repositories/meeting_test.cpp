#include "database/repositories/meeting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "database/testing/test_db.h"

namespace database::repositories {
namespace {

using database::testing::TestDatabase;
using Repo = MeetingsRepository;

TEST(MeetingsRepository, CreateThenGetWithSegmentsInOrder) {
    TestDatabase db;
    auto id = Repo::create_meeting(db.pool(), "Weekly", std::string("/rec/w"), false).value();
    EXPECT_EQ(id.rfind("meeting-", 0), 0u);
    EXPECT_EQ(id.size(), 8u + 36u);
    EXPECT_EQ(db.text("SELECT status AS v FROM meetings"), "recording");
    db.exec(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, sequence_id, "
        "audio_start_time, speaker_id) VALUES "
        "('late', '" +
        id +
        "', 'c', 't', NULL, 9.0, NULL),"
        "('two', '" +
        id +
        "', 'b', 't', 2, 5.0, 'SPEAKER_00'),"
        "('early', '" +
        id +
        "', 'd', 't', NULL, 1.0, NULL),"
        "('one', '" +
        id + "', 'a', 't', 1, 7.0, NULL)");
    db.exec("UPDATE meetings SET speaker_names = '{\"A\":\"Ann\"}'");
    auto details = Repo::get_meeting(db.pool(), id).value();
    std::vector<std::string> order;
    for (const auto& t : details.transcripts) order.push_back(t.id);
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "early", "late"}));
    EXPECT_EQ(details.transcripts[1].speaker_id, "SPEAKER_00");
    EXPECT_EQ(details.tags, "[]");
    EXPECT_FALSE(details.is_private);
    EXPECT_EQ(details.speaker_names, R"({"A":"Ann"})");
    EXPECT_EQ(details.created_at, details.updated_at);
    EXPECT_NE(details.created_at.find("+00:00"), std::string::npos);
}

TEST(MeetingsRepository, ErrorsForBlankAndMissingIds) {
    TestDatabase db;
    EXPECT_EQ(Repo::get_meeting(db.pool(), "   ").error(),
              "encountered unexpected or invalid data: meeting_id cannot be empty");
    EXPECT_EQ(Repo::delete_meeting(db.pool(), "").error(),
              "encountered unexpected or invalid data: meeting_id cannot be empty");
    EXPECT_EQ(Repo::get_meeting(db.pool(), "nope").error(),
              "no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(Repo::delete_meeting(db.pool(), "nope").value(), false);
    EXPECT_EQ(Repo::update_meeting_title(db.pool(), "nope", "x").value(), false);
    EXPECT_EQ(Repo::is_title_user_set(db.pool(), "nope").value(), false);
    EXPECT_EQ(Repo::get_template_id(db.pool(), "nope").value(), std::nullopt);
}

TEST(MeetingsRepository, UnreadableTimestampFailsTheRead) {
    TestDatabase db;
    db.add_meeting("m");
    db.exec("UPDATE meetings SET updated_at = 'yesterday'");
    auto read = Repo::get_meeting(db.pool(), "m");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(),
              "error occurred while decoding column \"updated_at\": invalid timestamp: yesterday");
}

TEST(MeetingsRepository, DeleteRemovesEverythingOfThatMeetingOnly) {
    TestDatabase db;
    for (std::string id : {"gone", "kept"}) {
        db.add_meeting(id);
        db.exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t-" + id +
                "', '" + id +
                "', 'x', 'y');"
                "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) "
                "VALUES ('" +
                id +
                "', 'PENDING', 'c', 'u');"
                "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
                "created_at) VALUES ('" +
                id +
                "', 'x', 'm', 'n', 'c');"
                "INSERT INTO summary_revisions (meeting_id, revision, content) VALUES ('" +
                id +
                "', 1, '{}');"
                "INSERT INTO user_notes (meeting_id) VALUES ('" +
                id +
                "');"
                "INSERT INTO meeting_chunks (id, meeting_id, chunk_index, text_content, "
                "created_at) VALUES ('c-" +
                id + "', '" + id +
                "', 0, 'x', 'c');"
                "INSERT INTO action_items (id, meeting_id, text) VALUES ('a-" +
                id + "', '" + id +
                "', 'x');"
                "INSERT INTO action_item_extractions (meeting_id) VALUES ('" +
                id + "')");
    }
    EXPECT_TRUE(Repo::delete_meeting(db.pool(), "gone").value());
    for (const char* table :
         {"transcripts", "summary_processes", "transcript_chunks", "summary_revisions",
          "user_notes", "meeting_chunks", "action_items", "action_item_extractions"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(db.count(std::string("SELECT count(*) AS n FROM ") + table +
                           " WHERE meeting_id = 'gone'"),
                  0);
        EXPECT_EQ(db.count(std::string("SELECT count(*) AS n FROM ") + table +
                           " WHERE meeting_id = 'kept'"),
                  1);
    }
}

TEST(MeetingsRepository, CompareAndSetMovesOnlyFromExpectedStates) {
    TestDatabase db;
    db.add_meeting("m");
    using States = std::vector<std::optional<std::string>>;
    EXPECT_TRUE(Repo::try_transition_auto_summary_state(db.pool(), "m", {std::nullopt, "failed"},
                                                        "requested")
                    .value());
    EXPECT_FALSE(Repo::try_transition_auto_summary_state(db.pool(), "m", {std::nullopt, "failed"},
                                                         "requested")
                     .value());
    EXPECT_TRUE(
        Repo::try_transition_auto_summary_state(db.pool(), "m", States{"requested"}, "running")
            .value());
    ASSERT_TRUE(Repo::set_auto_summary_state(db.pool(), "m", "completed").has_value());
    db.exec("UPDATE meetings SET updated_at = '2020-01-01T00:00:00+00:00'");
    EXPECT_FALSE(
        Repo::try_transition_auto_summary_state(db.pool(), "m", States{"requested"}, "running")
            .value());
    EXPECT_FALSE(
        Repo::try_transition_auto_summary_state(db.pool(), "m", States{}, "running").value());
    // A refused transition changes nothing, not even updated_at.
    EXPECT_EQ(db.text("SELECT auto_summary_state || ' ' || updated_at AS v FROM meetings"),
              "completed 2020-01-01T00:00:00+00:00");
    // A state name is data, never SQL.
    EXPECT_FALSE(
        Repo::try_transition_auto_summary_state(db.pool(), "m", States{"x' OR '1'='1"}, "hacked")
            .value());
    EXPECT_FALSE(Repo::try_transition_auto_summary_state(db.pool(), "missing", States{std::nullopt},
                                                         "requested")
                     .value());
    EXPECT_EQ(Repo::get_auto_summary_state(db.pool(), "m").value(), "completed");
}

TEST(MeetingsRepository, ConcurrentTransitionsHaveExactlyOneWinner) {
    TestDatabase db;
    for (int round = 0; round < 20; ++round) {
        std::string id = "m" + std::to_string(round);
        db.add_meeting(id);
        std::atomic<int> winners = 0;
        std::atomic<int> failures = 0;
        std::vector<std::thread> racers;
        for (int i = 0; i < 2; ++i) {
            racers.emplace_back([&] {
                auto moved = Repo::try_transition_auto_summary_state(
                    db.pool(), id, {std::nullopt, "failed"}, "requested");
                if (!moved)
                    ++failures;
                else if (*moved)
                    ++winners;
            });
        }
        for (auto& racer : racers) racer.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(winners, 1) << id;
    }
}

TEST(MeetingsRepository, TitleUpdateWritesNaiveTime) {
    TestDatabase db;
    db.add_meeting("m", ", title_user_set", ", 1");
    EXPECT_TRUE(Repo::update_meeting_title(db.pool(), "m", "Generated").value());
    auto updated = db.text("SELECT updated_at AS v FROM meetings").value();
    EXPECT_EQ(updated[10], ' ');
    EXPECT_EQ(updated.find('+'), std::string::npos);
    EXPECT_TRUE(Repo::is_title_user_set(db.pool(), "m").value());  // left alone
    EXPECT_EQ(db.text("SELECT title AS v FROM meetings"), "Generated");
}

TEST(MeetingsRepository, MergeSpeakerNames) {
    struct Case {
        const char* stored;  // SQL literal
        const char* updates;
        const char* expected_stored;  // NULL or the text
        std::vector<std::pair<std::string, std::string>> expected_map;
    };
    const Case cases[] = {
        {"'{\"B\":\"Bob\"}'",
         R"({"A": "Alice", "B": null})",
         "{\"A\":\"Alice\"}",
         {{"A", "Alice"}}},
        {"'{\"A\":\"Ann\"}'", R"({" A ": "  "})", nullptr, {}},
        {"NULL", R"({" ": "x", "C": " Cy ", "D": 5})", "{\"C\":\"Cy\"}", {{"C", "Cy"}}},
        // A removal moves the last entry into the gap.
        {"'{\"A\":\"a\",\"B\":\"b\",\"C\":\"c\"}'",
         R"({"A": null})",
         "{\"C\":\"c\",\"B\":\"b\"}",
         {{"C", "c"}, {"B", "b"}}},
        {"'not json'", R"({"A": "a"})", "{\"A\":\"a\"}", {{"A", "a"}}},
        // Updates apply in the order written, not alphabetically: Z is added before A.
        {"NULL",
         R"({"Z": "zed", "A": "ann"})",
         "{\"Z\":\"zed\",\"A\":\"ann\"}",
         {{"Z", "zed"}, {"A", "ann"}}},
        // Added first, D is the last entry when A's removal pulls it into A's place;
        // alphabetically A would go first and D would end up last.
        {"'{\"A\":\"a\",\"B\":\"b\",\"C\":\"c\"}'",
         R"({"D": "d", "A": null})",
         "{\"D\":\"d\",\"B\":\"b\",\"C\":\"c\"}",
         {{"D", "d"}, {"B", "b"}, {"C", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updates);
        TestDatabase db;
        db.add_meeting("m", ", speaker_names", std::string(", ") + c.stored);
        auto merged =
            Repo::merge_speaker_names(db.pool(), "m", nlohmann::ordered_json::parse(c.updates))
                .value();
        EXPECT_EQ(merged, c.expected_map);
        auto stored = db.text("SELECT speaker_names AS v FROM meetings");
        if (c.expected_stored)
            EXPECT_EQ(stored, c.expected_stored);
        else
            EXPECT_EQ(stored, std::nullopt);
    }
    TestDatabase db;
    EXPECT_EQ(
        Repo::merge_speaker_names(db.pool(), "none", nlohmann::ordered_json::object()).error(),
        "no rows returned by a query that expected to return at least one row");
}

TEST(MeetingsRepository, MoveToFolderKeepsOtherTags) {
    TestDatabase db;
    db.add_meeting("m", ", tags", ", '[\"work\",\"misc\"]'");
    EXPECT_TRUE(Repo::move_meeting_to_folder(db.pool(), "m", {"work", "home"}, "home").value());
    EXPECT_EQ(db.text("SELECT tags AS v FROM meetings"), R"(["misc","home"])");
    EXPECT_TRUE(
        Repo::move_meeting_to_folder(db.pool(), "m", {"work", "home"}, std::nullopt).value());
    EXPECT_EQ(db.text("SELECT tags AS v FROM meetings"), R"(["misc"])");
    EXPECT_FALSE(Repo::set_meeting_tags(db.pool(), "none", {"a"}).value());
    db.exec("UPDATE meetings SET tags = '{\"a\":1}'");
    EXPECT_EQ(Repo::move_meeting_to_folder(db.pool(), "m", {}, "x").error(),
              "encountered unexpected or invalid data: Failed to parse tags JSON: expected an "
              "array of strings");
}

TEST(MeetingsRepository, SmallSetters) {
    TestDatabase db;
    db.add_meeting("m");
    ASSERT_TRUE(Repo::set_template_id(db.pool(), "m", "standard_meeting").has_value());
    EXPECT_EQ(Repo::get_template_id(db.pool(), "m").value(), "standard_meeting");
    db.exec("UPDATE meetings SET updated_at = 'kept'");
    ASSERT_TRUE(Repo::set_transcription_mode(db.pool(), "m", "local").has_value());
    EXPECT_EQ(db.text("SELECT transcription_mode || ' ' || updated_at AS v FROM meetings"),
              "local kept");
    ASSERT_TRUE(Repo::update_folder_path(db.pool(), "m", "/rec/m").has_value());
    ASSERT_TRUE(Repo::update_folder_path(db.pool(), "none", "/x").has_value());
    EXPECT_EQ(db.text("SELECT folder_path AS v FROM meetings"), "/rec/m");
    ASSERT_TRUE(Repo::set_auto_summary_state(db.pool(), "m", std::nullopt).has_value());
    EXPECT_EQ(Repo::get_auto_summary_state(db.pool(), "m").value(), std::nullopt);
}

}  // namespace
}  // namespace database::repositories
