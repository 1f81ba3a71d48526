#include "action_items/commands.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "action_items/briefing.h"
#include "action_items/clock.h"
#include "action_items/scheduler.h"
#include "action_items/service.h"
#include "database/manager.h"
#include "database/repositories/action_item.h"
#include "database/repositories/user_preferences.h"
#include "ipc/command_table.h"
#include "runtime/runtime.h"
#include "utils/text.h"
#include "utils/uuid.h"

namespace action_items::commands {
namespace {

namespace repo = database::repositories;
using Json = nlohmann::ordered_json;
using AppState = ipc::State<database::AppState>;

constexpr std::string_view kPriorityRank =
    "CASE priority WHEN 'high' THEN 0 WHEN 'medium' THEN 1 WHEN 'low' THEN 2 ELSE 1 END";

// Runs blocking database work on the blocking pool.
template <class F>
auto on_pool(F work) -> runtime::Task<std::invoke_result_t<F>> {
    co_return co_await runtime::spawn_blocking(std::move(work));
}

template <class T>
Result<T> prefixed(std::string_view step, Result<T> result) {
    if (!result) return error(fmt::format("{}: {}", step, result.error()));
    return result;
}

Json items_json(const std::vector<database::models::ActionItemModel>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(database::models::to_json(item));
    return out;
}

bool valid_priority(std::string_view priority) {
    return priority == "high" || priority == "medium" || priority == "low";
}

std::string invalid_priority(std::string_view priority) {
    return fmt::format("Invalid priority '{}': must be high, medium, or low", priority);
}

// One statement with the item id as its only parameter.
Result<void> update_item(const database::Pool& pool, std::string_view sql, std::string_view id) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(sql, id));
    return {};
}

Result<Json> get_all(const database::Pool& pool) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        fmt::format("SELECT * FROM action_items ORDER BY is_completed ASC, {} ASC, created_at DESC",
                    kPriorityRank)));
    auto rows = TRY(statement.fetch_all(database::models::ActionItemModel::from_row));
    return items_json(rows);
}

runtime::Task<Result<void>> set_due_date(ipc::AppHandle app, database::Pool pool,
                                         std::string item_id, std::optional<std::string> due_date) {
    if (due_date && !briefing::is_calendar_date(*due_date)) {
        co_return error(fmt::format("Invalid date format '{}': expected YYYY-MM-DD", *due_date));
    }
    auto update = [&pool, &item_id, &due_date] {
        return repo::ActionItemsRepository::set_due_date(pool, item_id, due_date);
    };
    if (auto set = co_await on_pool(std::move(update)); !set) {
        co_return error("Failed to set due date: " + set.error());
    }
    if (!due_date) co_return Result<void>{};
    const auto today = scheduler::today_str(app);
    if (*due_date != today) co_return Result<void>{};
    auto read = [&pool, &today] { return repo::ActionItemsRepository::get_due_items(pool, today); };
    auto due = co_await on_pool(std::move(read));
    if (!due) co_return Result<void>{};
    for (const auto& item : *due) {
        if (item.id == item_id) {
            runtime::spawn(scheduler::fire_immediate_reminder(app, item.text));
            break;
        }
    }
    co_return Result<void>{};
}

void register_item_commands(ipc::CommandTable& table) {
    table.add_async(
        "action_items_get_all", {"state"}, [](AppState state) -> runtime::Task<Result<Json>> {
            auto pool = state->db_manager.pool();
            auto work = [pool] { return prefixed("Failed to get action items", get_all(pool)); };
            co_return co_await on_pool(std::move(work));
        });
    table.add_async(
        "action_items_get_by_meeting", {"state", "meetingId"},
        [](AppState state, std::string meeting_id) -> runtime::Task<Result<Json>> {
            auto pool = state->db_manager.pool();
            auto work = [pool, meeting_id]() -> Result<Json> {
                auto items = repo::ActionItemsRepository::get_by_meeting(pool, meeting_id);
                if (!items)
                    return error("Failed to get action items for meeting: " + items.error());
                return items_json(*items);
            };
            co_return co_await on_pool(std::move(work));
        });
    table.add_async("action_items_get_open_count", {"state"},
                    [](AppState state) -> runtime::Task<Result<int64_t>> {
                        auto pool = state->db_manager.pool();
                        auto work = [pool] {
                            return prefixed("Failed to get open count",
                                            repo::ActionItemsRepository::get_open_count(pool));
                        };
                        co_return co_await on_pool(std::move(work));
                    });
    table.add_async("action_items_add", {"state", "text", "meetingId", "priority"},
                    [](AppState state, std::string text, std::optional<std::string> meeting_id,
                       std::optional<std::string> priority) -> runtime::Task<Result<Json>> {
                        auto trimmed = utils::trim(text);
                        if (trimmed.empty()) co_return error("Action item text cannot be empty");
                        auto level = priority.value_or("medium");
                        if (!valid_priority(level)) co_return error(invalid_priority(level));
                        auto pool = state->db_manager.pool();
                        auto work = [pool, meeting_id, trimmed, level]() -> Result<Json> {
                            auto added = repo::ActionItemsRepository::insert_one(pool, meeting_id,
                                                                                 trimmed, level);
                            if (!added) return error("Failed to add action item: " + added.error());
                            return database::models::to_json(*added);
                        };
                        co_return co_await on_pool(std::move(work));
                    });
    table.add_async("action_items_set_due_date", {"app", "state", "itemId", "dueDate"},
                    [](ipc::AppHandle app, AppState state, std::string item_id,
                       std::optional<std::string> due_date) -> runtime::Task<Result<void>> {
                        co_return co_await set_due_date(app, state->db_manager.pool(),
                                                        std::move(item_id), std::move(due_date));
                    });
    table.add_async(
        "action_items_set_priority", {"state", "itemId", "priority"},
        [](AppState state, std::string item_id,
           std::string priority) -> runtime::Task<Result<void>> {
            if (!valid_priority(priority)) co_return error(invalid_priority(priority));
            auto pool = state->db_manager.pool();
            auto work = [pool, item_id, priority]() -> Result<void> {
                auto connection = TRY(prefixed("Failed to set priority", pool.acquire()));
                auto done = connection->execute(
                    "UPDATE action_items SET priority = ?1, updated_at = datetime('now') "
                    "WHERE id = ?2",
                    priority, item_id);
                if (!done) return error("Failed to set priority: " + done.error());
                return {};
            };
            co_return co_await on_pool(std::move(work));
        });
    table.add_async("action_items_toggle_flagged", {"state", "itemId"},
                    [](AppState state, std::string item_id) -> runtime::Task<Result<void>> {
                        auto pool = state->db_manager.pool();
                        auto work = [pool, item_id] {
                            return prefixed(
                                "Failed to toggle flagged",
                                update_item(pool,
                                            "UPDATE action_items SET is_flagged = CASE WHEN "
                                            "is_flagged = 0 THEN 1 ELSE 0 END, updated_at = "
                                            "datetime('now') WHERE id = ?1",
                                            item_id));
                        };
                        co_return co_await on_pool(std::move(work));
                    });
    table.add_async(
        "action_items_toggle_completed", {"state", "itemId"},
        [](AppState state, std::string item_id) -> runtime::Task<Result<void>> {
            auto pool = state->db_manager.pool();
            auto work = [pool, item_id] {
                return prefixed(
                    "Failed to toggle completed",
                    update_item(pool,
                                "UPDATE action_items SET is_completed = CASE WHEN is_completed = "
                                "0 THEN 1 ELSE 0 END, completed_at = CASE WHEN is_completed = 0 "
                                "THEN datetime('now') ELSE NULL END, updated_at = datetime('now') "
                                "WHERE id = ?1",
                                item_id));
            };
            co_return co_await on_pool(std::move(work));
        });
    table.add_async("action_items_delete", {"state", "itemId"},
                    [](AppState state, std::string item_id) -> runtime::Task<Result<void>> {
                        auto pool = state->db_manager.pool();
                        auto work = [pool, item_id] {
                            return prefixed("Failed to delete item",
                                            repo::ActionItemsRepository::remove(pool, item_id));
                        };
                        co_return co_await on_pool(std::move(work));
                    });
    table.add_async(
        "action_items_accept_reviewed", {"state", "meetingId", "itemsToKeep", "reviewItemIds"},
        [](AppState state, std::string, std::vector<std::string> keep,
           std::vector<std::string> reviewed) -> runtime::Task<Result<void>> {
            auto pool = state->db_manager.pool();
            auto work = [pool, keep, reviewed]() -> Result<void> {
                for (const auto& id : reviewed) {
                    if (std::find(keep.begin(), keep.end(), id) != keep.end()) continue;
                    if (auto removed = repo::ActionItemsRepository::remove(pool, id); !removed)
                        return error("Failed to delete item: " + removed.error());
                }
                return {};
            };
            co_return co_await on_pool(std::move(work));
        });
    table.add_async(
        "action_items_bulk_delete", {"state", "itemIds"},
        [](AppState state, std::vector<std::string> ids) -> runtime::Task<Result<void>> {
            auto pool = state->db_manager.pool();
            auto work = [pool, ids]() -> Result<void> {
                for (const auto& id : ids) {
                    if (auto removed = repo::ActionItemsRepository::remove(pool, id); !removed)
                        return error(
                            fmt::format("Failed to delete item {}: {}", id, removed.error()));
                }
                return {};
            };
            co_return co_await on_pool(std::move(work));
        });
    table.add_async(
        "action_items_bulk_complete", {"state", "itemIds"},
        [](AppState state, std::vector<std::string> ids) -> runtime::Task<Result<void>> {
            auto pool = state->db_manager.pool();
            auto work = [pool, ids]() -> Result<void> {
                for (const auto& id : ids) {
                    auto done =
                        update_item(pool,
                                    "UPDATE action_items SET is_completed = 1, completed_at "
                                    "= datetime('now'), updated_at = datetime('now') WHERE "
                                    "id = ?1 AND is_completed = 0",
                                    id);
                    if (!done)
                        return error(
                            fmt::format("Failed to complete item {}: {}", id, done.error()));
                }
                return {};
            };
            co_return co_await on_pool(std::move(work));
        });
}

void register_job_commands(ipc::CommandTable& table) {
    table.add_async(
        "action_items_extract", {"app", "state", "meetingId"},
        [](ipc::AppHandle app, AppState state,
           std::string meeting_id) -> runtime::Task<Result<void>> {
            auto pool = state->db_manager.pool();
            auto clear = [pool, meeting_id]() -> Result<void> {
                auto connection = TRY(pool.acquire());
                TRY(connection->execute("DELETE FROM action_items WHERE meeting_id = ?",
                                        meeting_id));
                return {};
            };
            if (auto cleared = co_await on_pool(std::move(clear)); !cleared) {
                co_return error("Failed to clear existing items: " + cleared.error());
            }
            runtime::spawn(ActionItemsService::extract_background(app, pool, meeting_id));
            co_return Result<void>{};
        });
    table.add_async("action_items_get_extracted_count", {"state", "meetingId"},
                    [](AppState state, std::string meeting_id) -> runtime::Task<Result<int64_t>> {
                        auto pool = state->db_manager.pool();
                        auto work = [pool, meeting_id]() -> Result<int64_t> {
                            auto row =
                                repo::ActionItemsRepository::get_extraction(pool, meeting_id);
                            if (!row)
                                return error("Failed to get extraction status: " + row.error());
                            return *row ? (*row)->item_count : 0;
                        };
                        co_return co_await on_pool(std::move(work));
                    });
    table.add_async("action_items_scan", {"app", "state", "meetingId"},
                    [](ipc::AppHandle app, AppState state,
                       std::string meeting_id) -> runtime::Task<Result<void>> {
                        auto pool = state->db_manager.pool();
                        auto read = [pool, meeting_id] {
                            return repo::ActionItemsRepository::get_by_meeting(pool, meeting_id);
                        };
                        auto items = co_await on_pool(std::move(read));
                        if (!items)
                            co_return error("Failed to get existing items: " + items.error());
                        std::vector<std::string> texts;
                        for (const auto& item : *items) texts.push_back(item.text);
                        runtime::spawn(ActionItemsService::scan_background(app, pool, meeting_id,
                                                                           std::move(texts)));
                        co_return Result<void>{};
                    });
}

void register_briefing_commands(ipc::CommandTable& table) {
    table.add_async("action_items_generate_daily_briefing", {"app", "state", "mode"},
                    [](ipc::AppHandle app, AppState state,
                       std::optional<std::string> mode) -> runtime::Task<Result<Json>> {
                        auto pool = state->db_manager.pool();
                        if (!mode) {
                            auto read = [pool] {
                                return repo::UserPreferencesRepository::get(pool, "briefing_mode");
                            };
                            auto stored = co_await on_pool(std::move(read));
                            mode = stored && *stored ? **stored : std::string("game_plan");
                        }
                        const auto context = briefing::context_of(app, pool);
                        auto made = co_await briefing::generate_structured_briefing(context, *mode);
                        if (!made) co_return error(made.error());
                        if (!*made) co_return Json();
                        co_return briefing::to_json(**made);
                    });
    table.add_async("action_items_generate_briefing", {"app", "state"},
                    [](ipc::AppHandle app, AppState state) -> runtime::Task<Result<Json>> {
                        const auto context = briefing::context_of(app, state->db_manager.pool());
                        auto text = co_await briefing::generate_briefing_text(context);
                        if (!text) co_return error(text.error());
                        co_return *text ? Json(**text) : Json();
                    });
    table.add_async("action_items_get_briefing_mode", {"state"},
                    [](AppState state) -> runtime::Task<Result<std::string>> {
                        auto pool = state->db_manager.pool();
                        auto work = [pool]() -> Result<std::string> {
                            auto stored =
                                repo::UserPreferencesRepository::get(pool, "briefing_mode");
                            if (!stored)
                                return error("Failed to get briefing mode: " + stored.error());
                            return stored->value_or("game_plan");
                        };
                        co_return co_await on_pool(std::move(work));
                    });
    table.add_async(
        "action_items_set_briefing_mode", {"state", "mode"},
        [](AppState state, std::string mode) -> runtime::Task<Result<void>> {
            if (mode != "game_plan" && mode != "themes" && mode != "stale") {
                co_return error(fmt::format(
                    "Invalid briefing mode '{}': must be game_plan, themes, or stale", mode));
            }
            auto pool = state->db_manager.pool();
            auto work = [pool, mode] {
                return prefixed("Failed to set briefing mode",
                                repo::UserPreferencesRepository::set(pool, "briefing_mode", mode));
            };
            co_return co_await on_pool(std::move(work));
        });
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    register_item_commands(table);
    register_job_commands(table);
    register_briefing_commands(table);
}

}  // namespace action_items::commands
