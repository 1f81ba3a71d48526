#include "notifications/notifications_commands.h"

#include "database/manager.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "notifications/notification_manager.h"
#include "notifications/notification_repository.h"
#include "notifications/startup.h"

namespace notifications {
namespace {

constexpr std::string_view kModule = "notifications";
constexpr std::string_view kNotInitialized = "Notification manager not initialized";

using Slot = ipc::State<ManagerSlot>;
using Database = ipc::State<database::AppState>;

// Runs a history operation on the blocking pool; a failure reads "<step>: <database error>".
template <class F>
auto on_history(Database state, std::string step, F operation)
    -> runtime::Task<std::invoke_result_t<F&, const database::Pool&>> {
    database::Pool pool = state->db_manager.pool();
    auto done = co_await runtime::spawn_blocking([&pool, &operation] { return operation(pool); });
    if (!done) co_return error(step + ": " + done.error());
    co_return done;
}

// Runs a change of the history, then tells every window the new unread count, so the bell
// follows a change made anywhere. A failed count emits nothing, as after a store.
template <class F>
runtime::Task<Result<void>> change_history(ipc::AppHandle app, Database state, std::string step,
                                           F operation) {
    database::Pool pool = state->db_manager.pool();
    auto done = co_await runtime::spawn_blocking(
        [&pool, &operation]() -> Result<std::optional<std::int64_t>> {
            TRY(operation(pool));
            auto counted = NotificationRepository::get_unread_count(pool);
            if (!counted) return std::optional<std::int64_t>();
            return std::optional<std::int64_t>(*counted);
        });
    if (!done) co_return error(step + ": " + done.error());
    if (*done) app.emit("notification-stored", nlohmann::json{{"unread_count", **done}});
    co_return Result<void>{};
}

void register_centre_commands(ipc::CommandTable& table) {
    table.add_async("notifications_get_all", {"limit", "offset", "state"},
                    [](std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                       Database state) -> runtime::Task<Result<std::vector<NotificationRecord>>> {
                        co_return co_await on_history(
                            state, "Failed to get notifications", [&](const database::Pool& pool) {
                                return NotificationRepository::get_all(pool, limit.value_or(50),
                                                                       offset.value_or(0));
                            });
                    });
    table.add_async("notifications_get_unread_count", {"state"},
                    [](Database state) -> runtime::Task<Result<std::int64_t>> {
                        co_return co_await on_history(state, "Failed to get unread count",
                                                      NotificationRepository::get_unread_count);
                    });
    table.add_async(
        "notifications_mark_read", {"app", "id", "state"},
        [](ipc::AppHandle app, std::string id, Database state) -> runtime::Task<Result<void>> {
            co_return co_await change_history(
                app, state, "Failed to mark notification read", [&](const database::Pool& pool) {
                    return NotificationRepository::mark_read(pool, id);
                });
        });
    table.add_async("notifications_mark_all_read", {"app", "state"},
                    [](ipc::AppHandle app, Database state) -> runtime::Task<Result<void>> {
                        co_return co_await change_history(app, state,
                                                          "Failed to mark all notifications read",
                                                          NotificationRepository::mark_all_read);
                    });
    table.add_async(
        "notifications_delete", {"app", "id", "state"},
        [](ipc::AppHandle app, std::string id, Database state) -> runtime::Task<Result<void>> {
            co_return co_await change_history(app, state, "Failed to delete notification",
                                              [&](const database::Pool& pool) {
                                                  return NotificationRepository::remove(pool, id);
                                              });
        });
    table.add_async("notifications_delete_all", {"app", "state"},
                    [](ipc::AppHandle app, Database state) -> runtime::Task<Result<void>> {
                        auto deleted =
                            co_await on_history(state, "Failed to delete all notifications",
                                                NotificationRepository::delete_all);
                        CO_TRY(std::move(deleted));
                        app.emit("notification-stored", nlohmann::json{{"unread_count", 0}});
                        co_return Result<void>{};
                    });
    table.add_async("notifications_seed_test_data", {"app", "state"},
                    [](ipc::AppHandle, Database) -> runtime::Task<Result<void>> {
                        co_return error("Not available in release builds");
                    });
}

// Runs `work` with the slot's manager under the slot's read lock; an empty slot fails.
template <class F>
auto with_manager(Slot slot, F work) -> decltype(work(std::declval<NotificationManager&>())) {
    auto reading = slot->lock.read();
    auto guard = co_await reading;
    if (!slot->manager) co_return error(std::string(kNotInitialized));
    co_return co_await work(*slot->manager);
}

// Prefixes a failure with its step.
template <class T>
Result<T> prefixed(std::string_view step, Result<T> result) {
    if (!result) return error(fmt::format("{}: {}", step, result.error()));
    return result;
}

void register_settings_commands(ipc::CommandTable& table) {
    table.add_async(
        "get_notification_settings", {"managerState"},
        [](Slot slot) -> runtime::Task<Result<NotificationSettings>> {
            logging::info(kModule, "Getting notification settings");
            co_return co_await with_manager(
                slot, [](NotificationManager& m) -> runtime::Task<Result<NotificationSettings>> {
                    co_return co_await m.get_settings();
                });
        });
    table.add_async("set_notification_settings", {"settings", "managerState"},
                    [](NotificationSettings settings, Slot slot) -> runtime::Task<Result<void>> {
                        logging::info(kModule, "Setting notification settings");
                        co_return co_await with_manager(
                            slot,
                            [&settings](NotificationManager& m) -> runtime::Task<Result<void>> {
                                auto updated = co_await m.update_settings(std::move(settings));
                                co_return prefixed("Failed to update settings", std::move(updated));
                            });
                    });
    table.add_async("set_notification_consent", {"consent", "managerState"},
                    [](bool consent, Slot slot) -> runtime::Task<Result<void>> {
                        logging::info(kModule, "Setting notification consent: {}", consent);
                        co_return co_await with_manager(
                            slot, [consent](NotificationManager& m) -> runtime::Task<Result<void>> {
                                auto set = co_await m.set_consent(consent);
                                co_return prefixed("Failed to set consent", std::move(set));
                            });
                    });
    table.add_async("set_manual_dnd", {"enabled", "managerState"},
                    [](bool enabled, Slot slot) -> runtime::Task<Result<void>> {
                        logging::info(kModule, "Setting manual DND mode: {}", enabled);
                        co_return co_await with_manager(
                            slot, [enabled](NotificationManager& m) -> runtime::Task<Result<void>> {
                                auto set = co_await m.set_manual_dnd(enabled);
                                co_return prefixed("Failed to set manual DND", std::move(set));
                            });
                    });
    table.add_async("is_dnd_active", {"managerState"},
                    [](Slot slot) -> runtime::Task<Result<bool>> {
                        co_return co_await with_manager(
                            slot, [](NotificationManager& m) -> runtime::Task<Result<bool>> {
                                co_return co_await m.is_dnd_active();
                            });
                    });
    table.add_async("get_system_dnd_status", {"managerState"},
                    [](Slot slot) -> runtime::Task<Result<bool>> {
                        co_return co_await with_manager(
                            slot, [](NotificationManager& m) -> runtime::Task<Result<bool>> {
                                co_return m.system_handler().is_system_dnd_active();
                            });
                    });
    table.add_async("get_notification_stats", {"managerState"},
                    [](Slot slot) -> runtime::Task<Result<NotificationStats>> {
                        co_return co_await with_manager(
                            slot,
                            [](NotificationManager& m) -> runtime::Task<Result<NotificationStats>> {
                                co_return co_await m.get_stats();
                            });
                    });
}

void register_manager_commands(ipc::CommandTable& table) {
    table.add_async(
        "show_notification", {"notification", "managerState"},
        [](Notification notification, Slot slot) -> runtime::Task<Result<void>> {
            logging::info(kModule, "Showing custom notification: {}", notification.title);
            co_return co_await with_manager(
                slot, [&notification](NotificationManager& m) -> runtime::Task<Result<void>> {
                    auto shown = co_await m.show_notification(std::move(notification));
                    co_return prefixed("Failed to show notification", std::move(shown));
                });
        });
    table.add_async(
        "show_test_notification", {"managerState"}, [](Slot slot) -> runtime::Task<Result<void>> {
            logging::info(kModule, "Showing test notification");
            co_return co_await with_manager(
                slot, [](NotificationManager& m) -> runtime::Task<Result<void>> {
                    auto shown = co_await m.show_test_notification();
                    co_return prefixed("Failed to show test notification", std::move(shown));
                });
        });
    table.add_async(
        "request_notification_permission", {"managerState"},
        [](Slot slot) -> runtime::Task<Result<bool>> {
            logging::info(kModule, "Requesting notification permission");
            co_return co_await with_manager(
                slot, [](NotificationManager& m) -> runtime::Task<Result<bool>> {
                    auto granted = co_await m.request_permission();
                    if (!granted)
                        co_return error("Failed to request permission: " + granted.error());
                    co_return *granted;
                });
        });
    table.add_async("clear_notifications", {"managerState"},
                    [](Slot slot) -> runtime::Task<Result<void>> {
                        logging::info(kModule, "Clearing all notifications");
                        co_return co_await with_manager(
                            slot, [](NotificationManager& m) -> runtime::Task<Result<void>> {
                                m.system_handler().clear_all();
                                co_return Result<void>{};
                            });
                    });
    table.add_async("is_notification_system_ready", {"managerState"},
                    [](Slot slot) -> runtime::Task<bool> {
                        auto reading = slot->lock.read();
                        auto guard = co_await reading;
                        if (!slot->manager) co_return false;
                        co_return co_await slot->manager->is_initialized();
                    });
    table.add_async("initialize_notification_manager_manual", {"app", "managerState"},
                    [](ipc::AppHandle app, Slot slot) -> runtime::Task<Result<void>> {
                        co_return co_await initialize_manager_manually(app, slot.value);
                    });
    table.add_async(
        "test_notification_with_auto_consent", {"app", "managerState"},
        [](ipc::AppHandle app, Slot slot) -> runtime::Task<Result<void>> {
            logging::info(kModule, "Testing notification with automatic consent");
            bool present = false;
            {
                auto reading = slot->lock.read();
                auto guard = co_await reading;
                present = slot->manager != nullptr;
            }
            if (!present) {
                auto initialised = co_await initialize_manager_manually(app, slot.value);
                if (!initialised)
                    co_return error("Failed to initialize manager: " + initialised.error());
            }
            auto reading = slot->lock.read();
            auto guard = co_await reading;
            if (!slot->manager) co_return error("Manager still not initialized");
            auto& manager = *slot->manager;
            auto consented = co_await manager.set_consent(true);
            if (!consented) logging::error(kModule, "Failed to set consent: {}", consented.error());
            auto permitted = co_await manager.request_permission();
            if (!permitted)
                logging::error(kModule, "Failed to request permission: {}", permitted.error());
            auto shown = co_await manager.show_test_notification();
            co_return prefixed("Failed to show test notification", std::move(shown));
        });
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    register_centre_commands(table);
    register_settings_commands(table);
    register_manager_commands(table);
}

}  // namespace notifications
