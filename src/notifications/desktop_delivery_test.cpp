// Delivery to a real notification server. The server cases run only through
// tests/run-with-dunst.sh, which provides the bus, dunst and the dbus-monitor log.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "notifications/monitor_log.h"
#include "notifications/notification_manager.h"
#include "notifications/notification_repository.h"
#include "notifications/test_harness.h"
#include "platform/desktop_notifications.h"
#include "runtime/runtime.h"

namespace notifications {
namespace {

using namespace std::chrono_literals;

using testing::monitor_log;
using testing::monitor_saw;
using testing::read_monitor_log;

#define REQUIRE_SERVER() \
    if (!monitor_log())  \
    GTEST_SKIP() << "needs a notification server: run through tests/run-with-dunst.sh"

TEST(DesktopDelivery, NotifyCallCarriesTitleAndBody) {
    REQUIRE_SERVER();
    auto shown = platform::libnotify_notifications()->show("Standup notes", "Ready for: Standup");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, platform::DeliveryOutcome::Shown);
    EXPECT_TRUE(monitor_saw("Standup notes", "Ready for: Standup", 5s)) << read_monitor_log();
}

TEST(DesktopDelivery, ConsentOffReachesNothingWhileTheHistoryRecords) {
    REQUIRE_SERVER();
    testing::Harness h(true, testing::Harness::Desktop::Real);
    auto manager = runtime::block_on(NotificationManager::create(h.app)).value();
    ASSERT_TRUE(runtime::block_on(manager->request_permission()));
    ASSERT_TRUE(runtime::block_on(manager->set_consent(false)));
    auto held = Notification::make("Held back", "Consent is off",
                                   NotificationType::of(NotificationKind::Test));
    ASSERT_TRUE(runtime::block_on(manager->show_notification(held)));

    ASSERT_TRUE(runtime::block_on(manager->set_consent(true)));
    auto allowed = Notification::make("Let through", "Consent is on",
                                      NotificationType::of(NotificationKind::Test));
    ASSERT_TRUE(runtime::block_on(manager->show_notification(allowed)));
    // The second call went out after the first: had the first reached the server, the
    // monitor would have logged it before the second.
    EXPECT_TRUE(monitor_saw("Let through", "Consent is on", 5s)) << read_monitor_log();
    EXPECT_FALSE(monitor_saw("Held back", "Consent is off", 0ms));

    auto rows = NotificationRepository::get_all(h.pool(), 50, 0).value();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.delivered, row.title == "Let through") << row.title;
}

TEST(DesktopDelivery, BusWithoutServerIsAClearError) {
    if (!std::getenv("MURNAVEL_NO_NOTIFICATION_SERVER")) {
        GTEST_SKIP()
            << "needs a bus without a notification server: run through tests/run-with-dunst.sh";
    }
    auto shown = platform::libnotify_notifications()->show("Nobody listens", "No server");
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos)
        << shown.error();
}

TEST(DesktopDelivery, NoSessionBusSkipsDelivery) {
    if (monitor_log() || std::getenv("MURNAVEL_NO_NOTIFICATION_SERVER")) {
        GTEST_SKIP() << "a session bus is provided on purpose";
    }
    testing_support::TempDir runtime_dir;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved_bus = bus ? bus : "";
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string saved_run = run ? run : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
    auto shown = platform::libnotify_notifications()->show("Headless", "No bus");
    if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    if (run) ::setenv("XDG_RUNTIME_DIR", saved_run.c_str(), 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, platform::DeliveryOutcome::Skipped);
}

}  // namespace
}  // namespace notifications
