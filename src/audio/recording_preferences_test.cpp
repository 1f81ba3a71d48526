#include "audio/recording_preferences.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "audio/capture/backend_config.h"
#include "testing/scoped_env.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using testing_support::ScopedEnv;

TEST(RecordingPreferences, DefaultFolderFollowsTheUserFolders) {
    testing_support::TempDir root;
    const auto home = root.path() / "home";
    const auto config = root.path() / "config";
    std::filesystem::create_directories(config);
    struct Case {
        const char* name;
        const char* user_dirs;  // null: no user-dirs.dirs
        bool has_home;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"videos from user-dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n", true,
         home / "Films" / "Murnavel-Recordings"},
        {"absolute videos folder",
         "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_VIDEOS_DIR=\"/media/v\"\n", true,
         std::filesystem::path("/media/v/Murnavel-Recordings")},
        {"no user-dirs", nullptr, true, home / "Videos" / "Murnavel-Recordings"},
        {"no home", nullptr, false, std::filesystem::path(".") / "Murnavel-Recordings"},
    };
    ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
    ScopedEnv videos("XDG_VIDEOS_DIR", std::nullopt);
    ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(config / "user-dirs.dirs");
        if (c.user_dirs) std::ofstream(config / "user-dirs.dirs") << c.user_dirs;
        ScopedEnv home_env("HOME", c.has_home ? std::optional(home.string()) : std::nullopt);
        EXPECT_EQ(get_default_recordings_folder(), c.expected);
        EXPECT_EQ(default_recording_preferences().save_folder, c.expected.string());
        EXPECT_FALSE(std::filesystem::exists(c.expected)) << "not created";
    }
}

TEST(RecordingPreferences, EnsureDirectoryCreatesOnlyWhatIsMissing) {
    testing_support::TempDir root;
    const auto file = root.path() / "plain-file";
    std::ofstream(file) << "x";
    ASSERT_TRUE(ensure_recordings_directory(file));
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "an existing file is accepted as is";

    const auto nested = root.path() / "a" / "b" / "c";
    std::filesystem::create_directory(root.path() / "a");
    ASSERT_TRUE(ensure_recordings_directory(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));

    auto blocked = ensure_recordings_directory(file / "below");
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());
}

TEST(RecordingPreferences, LoadedRecordNamesTheCurrentBackend) {
    using capture::AudioCaptureBackend;
    const auto before = capture::backend_config::get();
    const auto defaults = default_recording_preferences();
    EXPECT_TRUE(defaults.auto_save);
    EXPECT_EQ(defaults.file_format, "mp4");
    EXPECT_EQ(defaults.system_audio_backend, "coreaudio");
    capture::backend_config::set(AudioCaptureBackend::ScreenCaptureKit);
    EXPECT_EQ(load_recording_preferences().system_audio_backend, "screencapturekit");
    capture::backend_config::set(AudioCaptureBackend::CoreAudio);
    EXPECT_EQ(load_recording_preferences().system_audio_backend, "coreaudio");
    capture::backend_config::set(before);
}

}  // namespace
}  // namespace audio
