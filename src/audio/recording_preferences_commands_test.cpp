#include "audio/recording_preferences_commands.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/capture/backend_config.h"
#include "audio/recording_preferences.h"
#include "database/repositories/user_preferences.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using nlohmann::json;
using testing_support::ScopedEnv;

class RecordingPreferencesCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "config");
        register_recording_preferences_commands(h.table);
        h.open_database(dir.path());
        set_recordings_folder_opener([this](const std::vector<std::string>& argv) -> Result<void> {
            opened.push_back(argv);
            if (refuse_open) return error("No such file or directory (os error 2)");
            return {};
        });
    }
    void TearDown() override {
        set_recordings_folder_opener(nullptr);
        capture::backend_config::set(backend_before);
    }
    json preferences(bool auto_save, std::string folder) {
        return json{{"save_folder", std::move(folder)},
                    {"auto_save", auto_save},
                    {"file_format", "mp4"},
                    {"system_audio_backend", nullptr},
                    {"preferred_mic_device", "USB Mic"}};
    }

    testing_support::TempDir dir;
    ScopedEnv home{"HOME", (dir.path() / "home").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    ScopedEnv videos{"XDG_VIDEOS_DIR", std::nullopt};
    testing_support::CommandHarness h;
    std::vector<std::vector<std::string>> opened;
    bool refuse_open = false;
    capture::AudioCaptureBackend backend_before = capture::backend_config::get();
};

TEST_F(RecordingPreferencesCommands, TheRecordSurvivesARestartButTheFolderStaysTheDefault) {
    const auto default_folder = (dir.path() / "home" / "Videos" / "Murnavel-Recordings").string();
    capture::backend_config::set(capture::AudioCaptureBackend::CoreAudio);
    EXPECT_EQ(h.call("get_recording_preferences").value,
              json({{"save_folder", default_folder},
                    {"auto_save", true},
                    {"file_format", "mp4"},
                    {"system_audio_backend", "coreaudio"}}));

    const auto elsewhere = (dir.path() / "elsewhere" / "deep").string();
    auto saved =
        h.call("set_recording_preferences", {{"preferences", preferences(false, elsewhere)}});
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_TRUE(std::filesystem::is_directory(elsewhere)) << "the folder is made sure of";

    // A new process reads the same database.
    testing_support::CommandHarness again;
    register_recording_preferences_commands(again.table);
    auto state = again.open_database(dir.path());
    auto read = again.call("get_recording_preferences").value;
    EXPECT_EQ(read["auto_save"], false);
    EXPECT_EQ(read["save_folder"], default_folder) << "recordings always go to the default";
    EXPECT_FALSE(load_recording_preferences(state->db_manager.pool()).auto_save);
}

TEST_F(RecordingPreferencesCommands, BackendSwitchesOnlyForKnownNames) {
    const auto folder = (dir.path() / "rec").string();
    struct Case {
        const char* name;
        const char* expected;
    };
    for (const Case& c :
         {Case{"screencapturekit", "screencapturekit"}, Case{"core_audio", "coreaudio"},
          Case{"ScreenCaptureKit", "screencapturekit"}, Case{"nonsense", "screencapturekit"}}) {
        SCOPED_TRACE(c.name);
        auto record = preferences(true, folder);
        record["system_audio_backend"] = c.name;
        ASSERT_TRUE(h.call("set_recording_preferences", {{"preferences", record}}).ok);
        EXPECT_EQ(h.call("get_recording_preferences").value["system_audio_backend"], c.expected);
    }
    auto missing = preferences(true, folder);
    missing.erase("file_format");
    EXPECT_FALSE(h.call("set_recording_preferences", {{"preferences", missing}}).ok);
}

TEST_F(RecordingPreferencesCommands, FailuresNameTheirStep) {
    const auto file = dir.path() / "a-file";
    std::ofstream(file) << "x";
    auto blocked = h.call("set_recording_preferences",
                          {{"preferences", preferences(true, (file / "x").string())}});
    ASSERT_FALSE(blocked.ok);
    EXPECT_TRUE(
        blocked.value.get<std::string>().starts_with("Failed to save recording preferences: "))
        << blocked.value;

    refuse_open = true;
    auto refused = h.call("open_recordings_folder");
    EXPECT_EQ(refused.value, "Failed to open folder: No such file or directory (os error 2)");
}

TEST_F(RecordingPreferencesCommands, OpenFolderCreatesTheDefaultAndHandsItOnAlone) {
    const auto folder = dir.path() / "home" / "Videos" / "Murnavel-Recordings";
    EXPECT_EQ(h.call("get_default_recordings_folder_path").value, folder.string());
    auto reply = h.call("open_recordings_folder");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::vector<std::string>{"xdg-open", folder.string()}));
    EXPECT_EQ(h.call("select_recording_folder").value, nullptr);
    EXPECT_EQ(h.call("check_screen_recording_permission_command").value, true);
    EXPECT_EQ(h.call("request_screen_recording_permission_command").value, nullptr);
}

}  // namespace
}  // namespace audio
