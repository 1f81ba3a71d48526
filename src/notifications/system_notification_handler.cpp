#include "notifications/system_notification_handler.h"

#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"

namespace notifications {
namespace {
constexpr std::string_view kModule = "notifications";
}

std::shared_ptr<platform::DesktopNotifications> SystemNotificationHandler::sender_for(
    const ipc::AppHandle& app) {
    if (auto registered = app.state<platform::DesktopNotifications>()) return registered;
    return platform::libnotify_notifications();
}

runtime::Task<Result<platform::DeliveryOutcome>> SystemNotificationHandler::show_notification(
    const Notification& notification) {
    logging::info(kModule, "Attempting to show notification: {}", notification.title);
    logging::info(kModule, "Showing desktop notification: {}", notification.title);
    // Named before it is awaited: g++ 12 destroys a lambda temporary inside co_await twice.
    auto show = [sender = m_sender, &notification] {
        return sender->show(notification.title, notification.body);
    };
    auto shown = co_await runtime::spawn_blocking(std::move(show));
    if (!shown) {
        logging::error(kModule, "Desktop notification failed: {}", shown.error());
        co_return error("Failed to show notification: " + shown.error());
    }
    if (*shown == platform::DeliveryOutcome::Shown) {
        logging::info(kModule, "Desktop notification shown: {}", notification.title);
    }
    co_return *shown;
}

bool SystemNotificationHandler::request_permission() {
    logging::info(kModule, "Requesting notification permission");
    logging::info(kModule, "Notification permission is granted automatically on this desktop");
    return true;
}

void SystemNotificationHandler::clear_all() {
    logging::info(kModule, "Clearing all notifications");
}

}  // namespace notifications
