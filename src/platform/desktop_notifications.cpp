#include "platform/desktop_notifications.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <libnotify/notify.h>

#include "logging/log.h"

namespace platform {
namespace {

constexpr std::string_view kModule = "platform";

class LibnotifyNotifications final : public DesktopNotifications {
public:
    Result<DeliveryOutcome> show(std::string_view title, std::string_view body) override {
        if (!has_session_bus()) {
            logging::info(kModule, "No session bus; desktop notification skipped");
            return DeliveryOutcome::Skipped;
        }
        // libnotify keeps one process-wide connection and proxy; their creation is not
        // thread-safe, so calls go one at a time.
        std::lock_guard lock(m_mutex);
        if (!notify_is_initted() && !notify_init(MURNAVEL_PRODUCT_NAME)) {
            return error("notification service: libnotify could not start");
        }
        std::string summary(title);
        std::string text(body);
        NotifyNotification* notification =
            notify_notification_new(summary.c_str(), text.c_str(), nullptr);
        GError* failure = nullptr;
        bool shown = notify_notification_show(notification, &failure);
        g_object_unref(notification);
        if (!shown) {
            std::string message = failure ? failure->message : "unknown error";
            if (failure) g_error_free(failure);
            return error(message);
        }
        return DeliveryOutcome::Shown;
    }

private:
    std::mutex m_mutex;
};

}  // namespace

std::shared_ptr<DesktopNotifications> libnotify_notifications() {
    static auto sender = std::make_shared<LibnotifyNotifications>();
    return sender;
}

bool has_session_bus() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace platform
