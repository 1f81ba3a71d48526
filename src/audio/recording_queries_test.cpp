#include "audio/recording_queries.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/recording_flags.h"
#include "database/connection.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"
#include "testing/test_paths.h"

namespace audio::recording_queries {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SaveTranscript, WritesOnlyInsideTheRecordingsFolderAndNeverThroughALink) {
    testing_support::TempDir root;
    const auto home = root.path() / "home";
    const auto recordings = home / "Videos" / "Murnavel-Recordings";
    const auto elsewhere = home / "elsewhere";
    fs::create_directories(recordings / "m");
    fs::create_directories(elsewhere);
    fs::create_directories(home / "Videos" / "Murnavel-Recordings-other");
    std::ofstream(home / "secret.txt") << "keep";
    std::ofstream(recordings / "m" / "old.txt") << "a much longer earlier text";
    fs::create_directory_symlink(elsewhere, recordings / "link_out");
    fs::create_symlink(home / "secret.txt", recordings / "m" / "file_link.txt");
    ScopedEnv home_env("HOME", home.string());

    struct Case {
        fs::path path;
        std::string error;  // empty: written
    };
    const std::string outside = "Transcript path outside allowed directory";
    const Case cases[] = {
        {recordings / "m" / "notes.txt", ""},
        {recordings / "m" / "old.txt", ""},
        {recordings / "new" / "deeper" / "notes.txt", ""},
        {recordings / "m" / ".." / "m" / "dots.txt", ""},
        {home / "outside.txt", outside},
        {home / "missing" / "notes.txt", outside},
        {recordings / ".." / "Murnavel-Recordings-other" / "x.txt", outside},
        {recordings / "link_out" / "notes.txt", outside},
        {recordings / "link_out" / "made" / "notes.txt", outside},
        {recordings / "m" / "file_link.txt",
         "Failed to write transcript: Too many levels of symbolic links"},
        {recordings / "m" / "..", "Invalid file path: no filename"},
        {"notes.txt", "Invalid file path: no parent directory"},
    };
    for (const auto& c : cases) {
        auto saved = save_transcript_in(recordings, c.path.string(), "the text");
        if (c.error.empty()) {
            ASSERT_TRUE(saved) << c.path << ": " << saved.error();
            EXPECT_EQ(read_text(c.path), "the text") << c.path;
        } else {
            ASSERT_FALSE(saved) << c.path;
            EXPECT_EQ(saved.error(), c.error) << c.path;
        }
    }
    EXPECT_FALSE(fs::exists(home / "missing"));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing made or written through the link";
    EXPECT_EQ(read_text(home / "secret.txt"), "keep");

    // The command confines to the user's recordings folder.
    ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "config").string());
    testing_support::CommandHarness h;
    register_commands(h.table);
    auto ok = h.call("save_transcript",
                     {{"filePath", (recordings / "cmd.txt").string()}, {"content", "x"}});
    EXPECT_TRUE(ok.ok && ok.value.is_null()) << ok.value;
    auto refused =
        h.call("save_transcript", {{"filePath", (home / "cmd.txt").string()}, {"content", "x"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, outside);
}

TEST(RecordingQueries, AnswerTheirEmptyFormsWithoutAManager) {
    testing_support::CommandHarness h;
    register_commands(h.table);
    const auto idle = nlohmann::json::parse(R"({"is_recording":false,"is_paused":false,
        "meeting_id":null,"is_active":false,"recording_duration":null,"active_duration":null,
        "total_pause_duration":0.0,"current_pause_duration":null})");
    struct Case {
        const char* command;
        nlohmann::json value;
    };
    for (const auto& c :
         {Case{"is_recording", false}, Case{"get_recording_state_extended", idle},
          Case{"get_recording_meeting_name", nullptr}, Case{"get_meeting_folder_path", nullptr},
          Case{"get_transcript_history", nlohmann::json::array()}}) {
        auto reply = h.call(c.command);
        EXPECT_TRUE(reply.ok) << c.command;
        EXPECT_EQ(reply.value, c.value) << c.command;
    }

    // Flags left set without a manager: recording, but not active and without durations.
    recording_flags::set_recording(true);
    recording_flags::set_current_meeting_id("meeting-stale");
    auto stale = h.call("get_recording_state_extended").value;
    recording_flags::cleanup_corrupted_state();
    auto expected = idle;
    expected["is_recording"] = true;
    expected["meeting_id"] = "meeting-stale";
    EXPECT_EQ(stale, expected);
}

TEST(RepairRecordingBlockers, ADryRunOnlyReportsAndTheRepairClearsOnce) {
    testing_support::TempDir root;
    testing_support::CommandHarness h;
    register_commands(h.table);
    h.record("recording-state-reset");
    auto state = h.open_database(root.path());
    {
        auto connection = state->db_manager.pool().acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(
            (*connection)
                ->execute_batch("INSERT INTO meetings (id, title, created_at, updated_at, status, "
                                "auto_summary_state) "
                                "VALUES ('m-rec', 'Left recording', 't', 't', 'recording', NULL),"
                                "('m-proc', 'Left processing', 't', 't', 'processing', NULL),"
                                "('m-sum', 'Stuck summary', 't', 't', 'completed', 'running'),"
                                "('m-done', 'Done', 't', 't', 'completed', 'completed');"));
    }
    recording_flags::set_recording(true);
    const auto status_of = [&](const char* id) {
        auto connection = state->db_manager.pool().acquire();
        auto statement = (*connection)->prepare("SELECT status FROM meetings WHERE id = ?1");
        EXPECT_TRUE(statement && statement->bind_all(std::string(id)));
        auto rows = statement->fetch_all(
            [](const database::Row& row) { return row.get<std::string>("status"); });
        return rows && !rows->empty() ? rows->front() : std::string();
    };

    auto dry = h.call("repair_recording_blockers", {{"dryRun", true}});
    ASSERT_TRUE(dry.ok) << dry.value;
    EXPECT_EQ(dry.value, nlohmann::json::parse(R"({"capture_active_before":false,
        "is_recording_before":true,"is_paused_before":false,"current_meeting_id_before":null,
        "orphan_meetings":[{"id":"m-rec","title":"Left recording","status":"recording"},
                           {"id":"m-proc","title":"Left processing","status":"processing"}],
        "cleared_count":0})"));
    EXPECT_TRUE(h.recorded().empty());
    EXPECT_TRUE(recording_flags::is_recording());
    EXPECT_EQ(status_of("m-rec"), "recording");

    auto repaired = h.call("repair_recording_blockers", {{"dryRun", false}});
    ASSERT_TRUE(repaired.ok) << repaired.value;
    EXPECT_EQ(repaired.value["cleared_count"], 3);
    EXPECT_EQ(repaired.value["orphan_meetings"].size(), 2u);
    EXPECT_EQ(h.recorded().size(), 1u) << "recording-state-reset";
    EXPECT_FALSE(recording_flags::is_recording());
    EXPECT_EQ(status_of("m-rec"), "interrupted");
    EXPECT_EQ(status_of("m-proc"), "interrupted");
    EXPECT_EQ(status_of("m-done"), "completed");

    auto again = h.call("repair_recording_blockers", {{"dryRun", false}});
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value["cleared_count"], 0);
    EXPECT_TRUE(again.value["orphan_meetings"].empty());
}

}  // namespace
}  // namespace audio::recording_queries
