#include "notifications/consent_manager.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "testing/test_paths.h"

namespace notifications {
namespace {

namespace fs = std::filesystem;

struct Folder {
    testing_support::TempDir dir;
    std::shared_ptr<ConsentManager> consent = ConsentManager::create(dir.path()).value();

    void write(const std::string& text) { std::ofstream(consent->settings_path()) << text; }
    std::string text() const {
        std::ifstream in(consent->settings_path());
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

constexpr const char* kDefaultFile = R"({
  "recording_notifications": true,
  "time_based_reminders": true,
  "meeting_reminders": true,
  "respect_do_not_disturb": true,
  "notification_sound": true,
  "system_permission_granted": false,
  "consent_given": false,
  "manual_dnd_mode": false,
  "notification_preferences": {
    "show_recording_started": false,
    "show_recording_stopped": false,
    "show_recording_paused": true,
    "show_recording_resumed": true,
    "show_transcription_complete": true,
    "show_meeting_reminders": true,
    "show_system_errors": true,
    "meeting_reminder_minutes": [
      15,
      5
    ]
  },
  "action_items_due_notifications": true,
  "action_items_reminder_time": "morning",
  "action_items_snooze_minutes": 30
})";

// The default file with the three optional keys left off and `extra` spliced in first.
std::string without_optional_keys(const std::string& extra = "") {
    std::string text = kDefaultFile;
    auto cut = text.find(",\n  \"action_items_due_notifications\"");
    return "{" + extra + text.substr(1, cut - 1) + "\n}";
}

TEST(ConsentManager, PathAndFolder) {
    testing_support::TempDir dir;
    auto consent = ConsentManager::create(dir.path() / "config").value();
    EXPECT_EQ(consent->settings_path(), dir.path() / "config" / "murnavel" / "notifications.json");
    EXPECT_TRUE(fs::is_directory(dir.path() / "config" / "murnavel"));
    EXPECT_FALSE(consent->has_settings_file());
    auto missing = ConsentManager::create(error("resolve Config: no home"));
    EXPECT_EQ(missing.error(), "Could not find config directory");
}

TEST(ConsentManager, MigrationWritesTheDefaultFileInTableOrder) {
    Folder f;
    auto settings = runtime::block_on(f.consent->get_settings_with_migration()).value();
    EXPECT_EQ(settings, NotificationSettings{});
    EXPECT_EQ(f.text(), kDefaultFile);
}

TEST(ConsentManager, ReadingRulesOfTheFile) {
    struct Case {
        std::string text;
        std::string expected;  // "ok" or the load error
    };
    const Case cases[] = {
        {kDefaultFile, "ok"},
        {without_optional_keys(), "ok"},
        {without_optional_keys(R"("unknown": 1,)"), "ok"},
        {R"({"recording_notifications": true})", "missing field `time_based_reminders`"},
        {without_optional_keys(R"("consent_given": true,)"), "duplicate field `consent_given`"},
        {std::string(kDefaultFile).replace(std::string(kDefaultFile).find("30"), 2, "-1"),
         "invalid value: integer `-1`, expected u64"},
        {"{not json", "invalid JSON at line 1 column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Folder f;
        f.write(c.text);
        auto loaded = runtime::block_on(f.consent->load_settings());
        EXPECT_EQ(loaded ? "ok" : loaded.error(), c.expected);
    }
}

TEST(ConsentManager, MigrationFillsOptionalKeysAndDropsUnknownOnes) {
    Folder f;
    f.write(without_optional_keys(R"("unknown": 1,)"));
    auto settings = runtime::block_on(f.consent->get_settings_with_migration()).value();
    EXPECT_TRUE(settings.action_items_due_notifications);
    EXPECT_EQ(settings.action_items_reminder_time, "morning");
    EXPECT_EQ(settings.action_items_snooze_minutes, 30u);
    EXPECT_EQ(f.text(), kDefaultFile);
}

TEST(ConsentManager, SingleFieldUpdatesKeepTheOtherValues) {
    Folder f;
    NotificationSettings chosen;
    chosen.notification_preferences.meeting_reminder_minutes = {2000};
    chosen.action_items_reminder_time = "evening";
    ASSERT_TRUE(runtime::block_on(f.consent->save_settings(chosen)));
    ASSERT_TRUE(runtime::block_on(f.consent->set_manual_dnd(true)));
    ASSERT_TRUE(runtime::block_on(f.consent->set_consent(true)));
    auto loaded = runtime::block_on(f.consent->load_settings()).value();
    EXPECT_TRUE(loaded.manual_dnd_mode);
    EXPECT_TRUE(loaded.consent_given);
    EXPECT_EQ(loaded.notification_preferences.meeting_reminder_minutes,
              std::vector<std::uint64_t>{2000});
    EXPECT_EQ(loaded.action_items_reminder_time, "evening");
    EXPECT_TRUE(runtime::block_on(f.consent->has_consent()));
}

TEST(ConsentManager, UpdateOnAnUnreadableFileWritesTheDefaultsWithItsOneField) {
    Folder f;
    f.write(R"({"consent_given": true})");
    EXPECT_FALSE(runtime::block_on(f.consent->has_consent()));
    ASSERT_TRUE(runtime::block_on(f.consent->set_system_permission(true)));
    NotificationSettings expected;
    expected.system_permission_granted = true;
    EXPECT_EQ(runtime::block_on(f.consent->load_settings()).value(), expected);
}

TEST(ConsentManager, ConcurrentSingleFieldUpdatesAreNotLost) {
    Folder f;
    auto toggles = [&]() -> runtime::Task<void> {
        for (int i = 0; i < 30; ++i) {
            auto done = co_await f.consent->set_manual_dnd(i % 2 == 1);
            EXPECT_TRUE(done);
        }
    };
    auto grants = [&]() -> runtime::Task<void> {
        for (int i = 0; i < 30; ++i) {
            auto done = co_await f.consent->set_system_permission(true);
            EXPECT_TRUE(done);
        }
    };
    std::thread other([&] { runtime::block_on(toggles()); });
    runtime::block_on(grants());
    other.join();
    // Each read-change-write sees the one before it, so neither field's last value is lost.
    auto loaded = runtime::block_on(f.consent->load_settings()).value();
    EXPECT_TRUE(loaded.system_permission_granted);
    EXPECT_TRUE(loaded.manual_dnd_mode);
}

TEST(ConsentManager, WriteFailureIsTheSystemText) {
    Folder f;
    fs::remove_all(f.consent->settings_path().parent_path());
    auto saved = runtime::block_on(f.consent->set_consent(true));
    EXPECT_EQ(saved.error(), "No such file or directory");
}

}  // namespace
}  // namespace notifications
