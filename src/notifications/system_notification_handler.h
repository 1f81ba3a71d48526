#pragma once

#include <memory>

#include "ipc/forward.h"
#include "notifications/notification.h"
#include "platform/desktop_notifications.h"
#include "result.h"
#include "runtime/task.h"

// The manager's link to the desktop: shows title and body, and answers the permission and
// system Do-Not-Disturb questions. Lifetime: shared by the manager. Thread-safety: any task.
namespace notifications {

class SystemNotificationHandler {
public:
    explicit SystemNotificationHandler(std::shared_ptr<platform::DesktopNotifications> sender)
        : m_sender(std::move(sender)) {}
    // The sender registered as a managed state (tests), else the process's libnotify one.
    static std::shared_ptr<platform::DesktopNotifications> sender_for(const ipc::AppHandle& app);

    // Shows title and body only. Errors: "Failed to show notification: <server's text>".
    [[nodiscard]] runtime::Task<Result<platform::DeliveryOutcome>> show_notification(
        const Notification& notification);
    // Desktop notification servers ask nobody: always granted.
    bool request_permission();
    // The desktop's own Do-Not-Disturb state is not read.
    bool is_system_dnd_active() const { return false; }
    // Removes nothing; only logs.
    void clear_all();

private:
    std::shared_ptr<platform::DesktopNotifications> m_sender;
};

}  // namespace notifications
