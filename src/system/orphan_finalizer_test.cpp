#include "system/orphan_finalizer.h"

#include <gtest/gtest.h>

#include "database/repositories/setting.h"
#include "database/repositories/user_notes.h"
#include "database/repositories/user_preferences.h"
#include "system/system_commands.h"
#include "system/testing/library_fixture.h"

namespace {

namespace repo = database::repositories;
using nlohmann::json;

struct Finalize : sys::testing::LibraryFixture {
    void SetUp() override {
        LibraryFixture::SetUp();
        sys::register_commands(h.table);
        h.record("finalization-complete");
        exec(
            "INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
            "('m', 't', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
        ASSERT_TRUE(repo::UserPreferencesRepository::set(pool(), "auto_pause_paused_state",
                                                         R"({"meeting_id":"m","paused_at":5})"));
    }
    std::optional<std::string> summary_state() {
        return text_of("SELECT auto_summary_state AS v FROM meetings WHERE id = 'm'");
    }
    std::optional<std::string> process_status() {
        return text_of("SELECT status AS v FROM summary_processes WHERE meeting_id = 'm'");
    }
    bool paused_state_stored() {
        return text_of(
                   "SELECT value AS v FROM user_preferences WHERE key = 'auto_pause_paused_state'")
            .has_value();
    }
    void segment(int n, const std::string& text, std::optional<double> start,
                 std::optional<std::string> speaker = std::nullopt) {
        exec(
            "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, "
            "speaker_id) "
            "VALUES ('s" +
            std::to_string(n) + "', 'm', '" + text + "', 't', " +
            (start ? std::to_string(*start) : "NULL") + ", " +
            (speaker ? "'" + *speaker + "'" : "NULL") + ")");
    }
    void configure_model() {
        ASSERT_TRUE(repo::SettingsRepository::save_model_config(pool(), "ollama", "llama3.2:3b",
                                                                "large-v3", std::nullopt));
    }
    testing_support::CommandReply finalize() {
        return h.call("finalize_orphaned_meeting", {{"meetingId", "m"}});
    }
};

TEST_F(Finalize, NoSegmentsCompletesWithoutEvent) {
    auto reply = finalize();
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(summary_state(), "completed");
    EXPECT_TRUE(h.recorded().empty());
    EXPECT_FALSE(text_of("SELECT meeting_id AS v FROM transcript_chunks"));
    EXPECT_FALSE(paused_state_stored());
}

TEST_F(Finalize, StartsTheSummaryWithTextNotesAndTemplate) {
    configure_model();
    serve_summaries();
    segment(1, "second", 2.0);
    segment(2, "first", std::nullopt);  // NULL sorts first
    exec("UPDATE meetings SET template_id = 'daily_standup' WHERE id = 'm'");
    ASSERT_TRUE(repo::UserNotesRepository::save_user_notes(
        pool(), "m", json::parse(R"([{"type":"bulletListItem","content":"call Bob"}])")));

    auto reply = finalize();
    ASSERT_TRUE(reply.ok) << reply.value;
    auto started = started_jobs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].transcript_text, "first\n\nsecond");
    EXPECT_EQ(started[0].provider, "ollama");
    EXPECT_EQ(started[0].model, "llama3.2:3b");
    EXPECT_EQ(started[0].template_id, "daily_standup");
    EXPECT_EQ(started[0].user_notes_markdown, "- call Bob");
    EXPECT_EQ(summary_state(), "running");
    EXPECT_EQ(process_status(), "PENDING");
    EXPECT_EQ(text_of("SELECT transcript_text AS v FROM transcript_chunks WHERE meeting_id = 'm'"),
              "first\n\nsecond");
    auto events = h.recorded();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second,
              json::parse(R"({"meeting_id":"m","success":true,"transcript_count":2})"));
    EXPECT_FALSE(paused_state_stored());
}

// Without a reachable keyring the model configuration could not be read and no summary
// was ever started, even for a provider that needs no key.
TEST_F(Finalize, UnreachableKeyringStillStartsTheSummary) {
    ASSERT_TRUE(repo::SettingsRepository::save_model_config(pool(), "tessalune", "m.gguf",
                                                            "large-v3", std::nullopt));
    serve_summaries();
    keys->fail_reads = true;
    segment(1, "hello", 1.0);
    ASSERT_TRUE(finalize().ok);
    auto started = started_jobs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].provider, "tessalune");
    EXPECT_EQ(started[0].model, "m.gguf");
    EXPECT_EQ(summary_state(), "running");
}

TEST_F(Finalize, SpeakerLabelsGiveOneLinePerRow) {
    configure_model();
    serve_summaries();
    segment(1, "hello", 1.0, "mic");
    segment(2, "plain", 2.0);
    exec("UPDATE meetings SET speaker_names = '{\"mic\":\"Ana\"}' WHERE id = 'm'");
    ASSERT_TRUE(finalize().ok);
    auto started = started_jobs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].transcript_text.find('\n'), started[0].transcript_text.rfind('\n'));
    EXPECT_NE(started[0].transcript_text.find("hello"), std::string::npos);
    EXPECT_TRUE(started[0].transcript_text.ends_with("\nplain"));
}

TEST_F(Finalize, CompletedMeetingIsNotSummarisedAgain) {
    configure_model();
    serve_summaries();
    segment(1, "a", 1.0);
    exec("UPDATE meetings SET auto_summary_state = 'completed' WHERE id = 'm'");
    ASSERT_TRUE(finalize().ok);
    EXPECT_TRUE(started_jobs().empty());
    EXPECT_EQ(summary_state(), "completed");
    ASSERT_EQ(h.recorded().size(), 1u);
    EXPECT_EQ(h.recorded()[0].second["transcript_count"], 1);
}

TEST_F(Finalize, NoModelConfiguredCompletesEvenWhenRunning) {
    segment(1, "a", 1.0);
    exec("UPDATE meetings SET auto_summary_state = 'running' WHERE id = 'm'");
    ASSERT_TRUE(finalize().ok);
    EXPECT_EQ(summary_state(), "completed");
    EXPECT_EQ(h.recorded().size(), 1u);
}

TEST_F(Finalize, EmptyTextDoesNotLeaveARequestWithoutJob) {
    configure_model();
    serve_summaries();
    segment(1, "", 1.0);
    segment(2, "", 2.0);
    ASSERT_TRUE(finalize().ok);
    EXPECT_TRUE(started_jobs().empty());
    EXPECT_EQ(summary_state(), "completed");
    EXPECT_EQ(h.recorded().size(), 1u);
}

TEST_F(Finalize, FailedChunkSaveDoesNotLeaveTheJobPending) {
    configure_model();
    serve_summaries();
    segment(1, "a", 1.0);
    exec("DROP TABLE transcript_chunks");
    ASSERT_TRUE(finalize().ok);
    EXPECT_TRUE(started_jobs().empty());
    EXPECT_EQ(summary_state(), "failed");
    EXPECT_EQ(process_status(), "failed");
    EXPECT_EQ(h.recorded().size(), 1u);
}

TEST_F(Finalize, WithoutSummaryServiceTheJobFails) {
    configure_model();
    segment(1, "a", 1.0);
    ASSERT_TRUE(repo::UserNotesRepository::save_user_notes(
        pool(), "m", json::parse(R"([{"type":"paragraph","content":"   "}])")));
    ASSERT_TRUE(finalize().ok);
    EXPECT_EQ(summary_state(), "failed");
    EXPECT_EQ(process_status(), "failed");
}

TEST_F(Finalize, TranscriptReadFailureDoesNothingElse) {
    exec("DROP TABLE transcripts");
    auto reply = finalize();
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("Failed to get transcripts: "))
        << reply.value;
    EXPECT_TRUE(paused_state_stored());
    EXPECT_FALSE(summary_state());
}

}  // namespace
