#include "notifications/startup.h"

#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "database/pool.h"
#include "notifications/consent_manager.h"
#include "notifications/notification_repository.h"
#include "notifications/test_harness.h"
#include "runtime/runtime.h"

namespace notifications {
namespace {

NotificationSettings file_settings() {
    return runtime::block_on(ConsentManager::create_default().value()->load_settings()).value();
}

void write_file(testing::Harness& h, const NotificationSettings& settings) {
    std::filesystem::create_directories(h.settings_path().parent_path());
    std::ofstream(h.settings_path()) << settings_file_text(settings);
}

std::shared_ptr<NotificationManager> placed(testing::Harness& h) {
    return h.states.try_get<ManagerSlot>()->manager;
}

TEST(ManagerStartup, FirstLaunchGrantsConsentAndPermission) {
    testing::Harness h;
    ASSERT_TRUE(register_manager_slot(h.states));
    EXPECT_FALSE(register_manager_slot(h.states));
    runtime::block_on(run_manager_startup(h.app));
    ASSERT_TRUE(placed(h));
    auto file = file_settings();
    EXPECT_TRUE(file.consent_given);
    EXPECT_TRUE(file.system_permission_granted);
    auto copy = runtime::block_on(placed(h)->get_settings());
    EXPECT_TRUE(copy.consent_given);
    EXPECT_TRUE(copy.system_permission_granted);
    EXPECT_TRUE(runtime::block_on(placed(h)->is_initialized()));
}

// Every start used to set consent back on, overriding a user who had switched it off.
TEST(ManagerStartup, LaterStartKeepsConsentTheUserSwitchedOff) {
    testing::Harness h;
    NotificationSettings chosen;
    chosen.consent_given = false;
    chosen.system_permission_granted = true;
    chosen.manual_dnd_mode = true;
    write_file(h, chosen);
    register_manager_slot(h.states);
    runtime::block_on(run_manager_startup(h.app));
    ASSERT_TRUE(placed(h));
    EXPECT_FALSE(file_settings().consent_given);
    EXPECT_TRUE(file_settings().manual_dnd_mode);
    EXPECT_FALSE(runtime::block_on(placed(h)->get_settings()).consent_given);
}

// Start-up used to write the file back up to three times even when nothing in it changed.
TEST(ManagerStartup, LaterStartLeavesAnUpToDateFileUnwritten) {
    testing::Harness h;
    register_manager_slot(h.states);
    runtime::block_on(run_manager_startup(h.app));
    const auto first = std::filesystem::last_write_time(h.settings_path());
    struct stat before {};
    ASSERT_EQ(::stat(h.settings_path().c_str(), &before), 0);

    // The next launch: a new manager from the same files.
    runtime::block_on(run_manager_startup(h.app));
    ASSERT_TRUE(placed(h));
    struct stat after {};
    ASSERT_EQ(::stat(h.settings_path().c_str(), &after), 0);
    // Each write renames a new file into place: the same inode means no write.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(std::filesystem::last_write_time(h.settings_path()), first);
    EXPECT_TRUE(file_settings().consent_given);
}

TEST(ManagerStartup, UnreadableFileStartsOverLikeAFirstLaunch) {
    const char* broken[] = {"{\"consent_given\": fal", "{\"consent_given\": false}", ""};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        testing::Harness h;
        std::filesystem::create_directories(h.settings_path().parent_path());
        std::ofstream(h.settings_path()) << text;
        register_manager_slot(h.states);
        runtime::block_on(run_manager_startup(h.app));
        ASSERT_TRUE(placed(h));
        EXPECT_TRUE(file_settings().consent_given);
        EXPECT_TRUE(runtime::block_on(placed(h)->get_settings()).consent_given);
    }
}

TEST(ManagerStartup, ManualInitialisation) {
    testing::Harness h;
    register_manager_slot(h.states);
    auto slot = h.states.try_get<ManagerSlot>();
    // Without a configuration folder nothing can be built.
    const char* home = std::getenv("HOME");
    std::string saved_home = home ? home : "";
    ::setenv("XDG_CONFIG_HOME", "", 1);
    ::setenv("HOME", "", 1);
    auto failed = runtime::block_on(initialize_manager_manually(h.app, slot));
    ::setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(failed.error(),
              "Failed to initialize notification manager: Could not find config directory");
    EXPECT_FALSE(slot->manager);

    ::setenv("XDG_CONFIG_HOME", (h.dir.path() / "config").c_str(), 1);
    NotificationSettings chosen;  // consent and permission both off
    write_file(h, chosen);
    ASSERT_TRUE(runtime::block_on(initialize_manager_manually(h.app, slot)));
    auto first = slot->manager;
    ASSERT_TRUE(first);
    // Consent is untouched; the permission is recorded in the file only.
    EXPECT_FALSE(file_settings().consent_given);
    EXPECT_TRUE(file_settings().system_permission_granted);
    EXPECT_FALSE(runtime::block_on(first->get_settings()).system_permission_granted);
    // A manager already there is kept.
    ASSERT_TRUE(runtime::block_on(initialize_manager_manually(h.app, slot)));
    EXPECT_EQ(slot->manager, first);
}

TEST(ManagerStartup, PurgeKeepsTheLastThirtyDays) {
    testing::Harness h;
    for (const char* age : {"-31 days", "-1 minutes"}) {
        ASSERT_TRUE(NotificationRepository::insert(
            h.pool(), {age, "T", "B", "system", "normal", std::nullopt, std::nullopt}));
        ASSERT_TRUE(h.pool().acquire().value()->execute(
            "UPDATE notifications SET created_at = datetime('now', ?1) WHERE id = ?1", age));
    }
    runtime::block_on(purge_old_notifications(h.pool()));
    auto rows = NotificationRepository::get_all(h.pool(), 50, 0).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "-1 minutes");
}

// The stop-recording fallback, used while the slot is empty, once showed its notification
// whatever consent and Do-Not-Disturb said.
TEST(RecordingStoppedNotification, FallbackFollowsSwitchConsentAndDnd) {
    struct Case {
        const char* name;
        bool switch_on, consent, permission, dnd;
        std::vector<std::string> shown;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> one{"Murnavel | Recording has stopped"};
    const Case cases[] = {
        {"switch off", false, true, true, false, none},
        {"allowed", true, true, true, false, one},
        {"no consent", true, false, true, false, none},
        {"no permission", true, true, false, false, none},
        {"do not disturb", true, true, true, true, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Harness h;
        register_manager_slot(h.states);
        NotificationSettings settings;
        settings.notification_preferences.show_recording_stopped = c.switch_on;
        settings.consent_given = c.consent;
        settings.system_permission_granted = c.permission;
        settings.manual_dnd_mode = c.dnd;
        write_file(h, settings);
        ASSERT_TRUE(runtime::block_on(show_recording_stopped_notification(h.app)));
        EXPECT_EQ(h.desktop->take(), c.shown);
        EXPECT_TRUE(NotificationRepository::get_all(h.pool(), 50, 0).value().empty());
    }
}

TEST(RecordingStoppedNotification, ThroughThePlacedManager) {
    testing::Harness h;
    register_manager_slot(h.states);
    runtime::block_on(run_manager_startup(h.app));
    ASSERT_TRUE(runtime::block_on(show_recording_stopped_notification(h.app)));
    EXPECT_TRUE(h.desktop->take().empty());  // off by default

    auto settings = runtime::block_on(placed(h)->get_settings());
    settings.notification_preferences.show_recording_stopped = true;
    ASSERT_TRUE(runtime::block_on(placed(h)->update_settings(settings)));
    ASSERT_TRUE(runtime::block_on(show_recording_stopped_notification(h.app)));
    EXPECT_EQ(h.desktop->take(),
              std::vector<std::string>{"Murnavel | Recording has been stopped and saved"});
    auto rows = NotificationRepository::get_all(h.pool(), 50, 0).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].category, "recording");
    EXPECT_TRUE(rows[0].delivered);
}

}  // namespace
}  // namespace notifications
