// Its own binary: the language flag is process-wide and never reset, so no other test may
// have set it first.

#include <gtest/gtest.h>

#include "database/pool.h"
#include "notifications/notification_repository.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "setup.h"
#include "shell/shell.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"

namespace murnavel {
namespace {

using testing_support::eventually;

// Ready once only logged: the stored language never reached the cache, work waiting for it
// waited for ever, and the notification history was never purged.
TEST(RunEvents, ReadyLoadsTheLanguageAndPurgesOldNotifications) {
    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    const auto& pool = h.open_database(dir.path())->db_manager.pool();
    ASSERT_TRUE(pool.acquire().value()->execute_batch(
        "INSERT INTO user_preferences (key, value) VALUES ('language_preference', 'de');"));
    for (const char* age : {"-31 days", "-1 minutes"}) {
        ASSERT_TRUE(notifications::NotificationRepository::insert(
            pool, {age, "T", "B", "system", "normal", std::nullopt, std::nullopt}));
        ASSERT_TRUE(pool.acquire().value()->execute(
            "UPDATE notifications SET created_at = datetime('now', ?1) WHERE id = ?1", age));
    }
    ASSERT_FALSE(preferences::is_language_pref_loaded());

    shell::RunEvent ready{shell::RunEventKind::Ready};
    on_run_event(h.app, ready);

    EXPECT_TRUE(eventually([] { return preferences::is_language_pref_loaded(); }));
    EXPECT_EQ(preferences::get_language_preference_internal(), "de");
    runtime::block_on(preferences::wait_language_pref_loaded());
    EXPECT_TRUE(eventually([&] {
        auto rows = notifications::NotificationRepository::get_all(pool, 50, 0);
        return rows && rows->size() == 1 && (*rows)[0].id == "-1 minutes";
    }));
}

}  // namespace
}  // namespace murnavel
