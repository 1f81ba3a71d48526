#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

// The notification history: rows of the `notifications` table.
namespace notifications {

// One history row as read back. `created_at` is SQLite's datetime('now') text in UTC
// ("2026-02-23 10:15:00"), exactly as stored.
struct NotificationRecord {
    std::string id;
    std::string title;
    std::string body;
    std::string category;
    std::string priority;
    bool is_read = false;
    bool delivered = false;
    std::optional<std::string> action_url;
    std::optional<std::string> metadata;
    std::string created_at;

    [[nodiscard]] static Result<NotificationRecord> from_row(const database::Row& row);
};

// The interface's form: id, title, body, category, priority, isRead, delivered, actionUrl,
// metadata, createdAt; absent optionals are null.
void to_json(nlohmann::ordered_json& out, const NotificationRecord& record);

struct NewNotificationRow {
    std::string id;
    std::string title;
    std::string body;
    std::string category;
    std::string priority;
    std::optional<std::string> action_url;
    std::optional<std::string> metadata;
};

// One statement per operation on a connection borrowed from the pool; no state of its own.
// Errors: the database's text unchanged. Blocking: call from the blocking pool.
// Thread-safety: any thread.
class NotificationRepository {
public:
    // Unread and undelivered; created_at from the database. A duplicate id fails.
    [[nodiscard]] static Result<void> insert(const database::Pool& pool,
                                             const NewNotificationRow& row);
    // Rows whose is_read is exactly 0.
    [[nodiscard]] static Result<std::int64_t> get_unread_count(const database::Pool& pool);
    // Newest first.
    [[nodiscard]] static Result<std::vector<NotificationRecord>> get_all(const database::Pool& pool,
                                                                         std::uint32_t limit,
                                                                         std::uint32_t offset);
    // The updates and deletes succeed whether or not a row matched.
    [[nodiscard]] static Result<void> mark_read(const database::Pool& pool, std::string_view id);
    [[nodiscard]] static Result<void> mark_all_read(const database::Pool& pool);
    [[nodiscard]] static Result<void> mark_delivered(const database::Pool& pool,
                                                     std::string_view id);
    [[nodiscard]] static Result<void> remove(const database::Pool& pool, std::string_view id);
    [[nodiscard]] static Result<void> delete_all(const database::Pool& pool);
    // Removes rows created strictly before now less `days` days; returns how many.
    [[nodiscard]] static Result<std::int64_t> delete_old(const database::Pool& pool,
                                                         std::int64_t days);
};

}  // namespace notifications
