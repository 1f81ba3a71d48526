#include "notifications/startup.h"

#include "database/pool.h"
#include "logging/log.h"
#include "notifications/notification_repository.h"
#include "runtime/runtime.h"

namespace notifications {
namespace {

constexpr std::string_view kModule = "notifications";
constexpr std::int64_t kHistoryDays = 30;

}  // namespace

bool register_manager_slot(ipc::StateRegistry& states) {
    return states.manage(std::make_shared<ManagerSlot>());
}

runtime::Task<Result<std::shared_ptr<NotificationManager>>> initialize_notification_manager(
    ipc::AppHandle app) {
    logging::info(kModule, "Initializing notification manager...");
    auto created = co_await NotificationManager::create(app);
    auto manager = CO_TRY(std::move(created));
    auto initialized = co_await manager->initialize();
    CO_TRY(std::move(initialized));
    logging::info(kModule, "Notification manager initialized successfully");
    co_return manager;
}

runtime::Task<void> run_manager_startup(ipc::AppHandle app) {
    auto slot = app.state<ManagerSlot>();
    if (!slot) {
        logging::error(kModule, "Failed to initialize notification manager: slot not registered");
        co_return;
    }
    auto built = co_await initialize_notification_manager(app);
    if (!built) {
        logging::error(kModule, "Failed to initialize notification manager: {}", built.error());
        co_return;
    }
    auto manager = std::move(*built);
    // Consent is granted by default on the first launch only: a later start keeps what the
    // user chose.
    if (manager->first_launch()) {
        auto consented = co_await manager->set_consent(true);
        if (!consented)
            logging::error(kModule, "Failed to set initial consent: {}", consented.error());
    }
    auto permission = co_await manager->request_permission();
    if (!permission) {
        logging::error(kModule, "Failed to request initial permission: {}", permission.error());
    }
    auto writing = slot->lock.write();
    auto guard = co_await writing;
    slot->manager = std::move(manager);
    logging::info(kModule, "Notification system initialized with default permissions");
}

void start_manager(ipc::AppHandle app) {
    runtime::spawn(run_manager_startup(app));
}

runtime::Task<Result<void>> initialize_manager_manually(ipc::AppHandle app,
                                                        std::shared_ptr<ManagerSlot> slot) {
    logging::info(kModule, "Manual initialization of notification manager requested");
    {
        auto reading = slot->lock.read();
        auto guard = co_await reading;
        if (slot->manager) co_return Result<void>{};
    }
    auto built = co_await initialize_notification_manager(app);
    if (!built) {
        logging::error(kModule, "Failed to initialize notification manager manually: {}",
                       built.error());
        co_return error("Failed to initialize notification manager: " + built.error());
    }
    auto writing = slot->lock.write();
    auto guard = co_await writing;
    slot->manager = std::move(*built);
    logging::info(kModule, "Notification manager initialized successfully via manual command");
    co_return Result<void>{};
}

runtime::Task<void> purge_old_notifications(database::Pool pool) {
    // Named before it is awaited: g++ 12 destroys a lambda temporary inside co_await twice.
    auto purge = [&pool] { return NotificationRepository::delete_old(pool, kHistoryDays); };
    auto removed = co_await runtime::spawn_blocking(std::move(purge));
    if (!removed) {
        logging::warn(kModule, "Notification cleanup failed (non-critical): {}", removed.error());
    } else if (*removed > 0) {
        logging::info(kModule, "Cleaned up {} old notifications", *removed);
    }
}

void start_history_purge(database::Pool pool) {
    runtime::spawn(purge_old_notifications(std::move(pool)));
}

runtime::Task<Result<void>> show_recording_stopped_notification(ipc::AppHandle app) {
    if (auto slot = app.state<ManagerSlot>()) {
        auto reading = slot->lock.read();
        auto guard = co_await reading;
        if (slot->manager) co_return co_await slot->manager->show_recording_stopped();
    }
    logging::info(kModule,
                  "Notification manager not initialized for stop notification, using fallback...");
    auto made = ConsentManager::create_default();
    auto consent = CO_TRY(std::move(made));
    auto loaded = co_await consent->load_settings();
    auto settings = loaded ? std::move(*loaded) : NotificationSettings{};
    if (!settings.notification_preferences.show_recording_stopped) {
        logging::info(kModule,
                      "Recording stopped notification is disabled in settings, skipping fallback");
        co_return Result<void>{};
    }
    auto sender = SystemNotificationHandler::sender_for(app);
    const SystemNotificationHandler system(sender);
    if (!may_show_on_desktop(settings, NotificationPriority::Normal,
                             system.is_system_dnd_active())) {
        logging::info(kModule, "Recording stopped fallback blocked (DND/consent)");
        co_return Result<void>{};
    }
    const std::string title = MURNAVEL_PRODUCT_NAME;
    const std::string body = "Recording has stopped";
    logging::info(kModule, "Using direct desktop notification fallback: {} - {}", title, body);
    auto show = [&] { return sender->show(title, body); };
    auto shown = co_await runtime::spawn_blocking(show);
    if (!shown) {
        logging::error(kModule, "Failed to show fallback notification: {}", shown.error());
        co_return error("Failed to show notification: " + shown.error());
    }
    if (*shown == platform::DeliveryOutcome::Shown)
        logging::info(kModule, "Successfully showed fallback notification: {}", title);
    co_return Result<void>{};
}

}  // namespace notifications
