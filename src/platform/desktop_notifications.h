#pragma once

#include <memory>
#include <string_view>

#include "result.h"

// Notifications shown by the desktop's notification server (the freedesktop service on the
// session bus), carrying a title and a body only.
namespace platform {

enum class DeliveryOutcome {
    Shown,    // the server took the notification
    Skipped,  // there is no session bus to reach a server on (headless); nothing was sent
};

// Something that shows desktop notifications; tests put a fake in its place.
// Thread-safety: any thread. show() blocks: call it from the blocking pool.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Errors: the D-Bus or server text, such as "The name org.freedesktop.Notifications was
    // not provided by any .service files" when no server runs.
    [[nodiscard]] virtual Result<DeliveryOutcome> show(std::string_view title,
                                                       std::string_view body) = 0;
};

// The process's sender through libnotify, made on first use and kept to the end.
std::shared_ptr<DesktopNotifications> libnotify_notifications();

// True when the environment names a session bus (DBUS_SESSION_BUS_ADDRESS, or the socket
// "bus" in XDG_RUNTIME_DIR).
bool has_session_bus();

}  // namespace platform
