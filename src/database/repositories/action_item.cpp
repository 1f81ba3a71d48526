#include "database/repositories/action_item.h"

#include <fmt/core.h>

#include "database/pool.h"
#include "utils/uuid.h"

namespace database::repositories {
namespace {

constexpr std::string_view kRank =
    "CASE priority WHEN 'high' THEN 0 WHEN 'medium' THEN 1 WHEN 'low' THEN 2 ELSE 1 END";

template <class... Args>
Result<std::vector<models::ActionItemModel>> query(const Pool& pool, const std::string& sql,
                                                   const Args&... args) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(sql));
    TRY(statement.bind_all(args...));
    return statement.fetch_all(models::ActionItemModel::from_row);
}

}  // namespace

Result<std::vector<std::string>> ActionItemsRepository::insert_batch(
    const Pool& pool, std::string_view meeting_id, const std::vector<NewActionItem>& items) {
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(Transaction::begin(*connection));
    std::vector<std::string> ids;
    for (const auto& item : items) {
        std::string id = "ai-" + utils::new_uuid();
        TRY(connection->execute(
            "INSERT INTO action_items (id, meeting_id, text, priority, sort_order) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            id, meeting_id, item.text, item.priority, item.sort_order));
        ids.push_back(std::move(id));
    }
    TRY(transaction.commit());
    return ids;
}

Result<models::ActionItemModel> ActionItemsRepository::insert_one(
    const Pool& pool, const std::optional<std::string>& meeting_id, std::string_view text,
    std::string_view priority) {
    std::string id = "ai-" + utils::new_uuid();
    auto connection = TRY(pool.acquire());
    TRY(
        connection->execute("INSERT INTO action_items (id, meeting_id, text, priority, sort_order) "
                            "VALUES (?1, ?2, ?3, ?4, 0)",
                            id, meeting_id, text, priority));
    auto statement = TRY(connection->prepare("SELECT * FROM action_items WHERE id = ?1"));
    TRY(statement.bind_all(id));
    return statement.fetch_one(models::ActionItemModel::from_row);
}

Result<std::vector<models::ActionItemModel>> ActionItemsRepository::get_all_open(const Pool& pool) {
    return query(pool, fmt::format("SELECT * FROM action_items WHERE is_completed = 0 "
                                   "ORDER BY {} ASC, created_at DESC",
                                   kRank));
}

Result<std::vector<models::ActionItemModel>> ActionItemsRepository::get_due_items(
    const Pool& pool, std::string_view date) {
    return query(pool,
                 fmt::format("SELECT * FROM action_items WHERE is_completed = 0 AND due_date IS "
                             "NOT NULL AND due_date <= ?1 ORDER BY due_date ASC, {} ASC",
                             kRank),
                 date);
}

Result<std::vector<models::ActionItemModel>> ActionItemsRepository::get_by_meeting(
    const Pool& pool, std::string_view meeting_id) {
    return query(pool,
                 fmt::format("SELECT * FROM action_items WHERE meeting_id = ?1 "
                             "ORDER BY is_completed ASC, {} ASC, sort_order ASC",
                             kRank),
                 meeting_id);
}

Result<int64_t> ActionItemsRepository::get_open_count(const Pool& pool) {
    auto connection = TRY(pool.acquire());
    auto statement =
        TRY(connection->prepare("SELECT COUNT(*) AS n FROM action_items WHERE is_completed = 0"));
    return statement.fetch_one([](const Row& row) { return row.get<int64_t>("n"); });
}

Result<void> ActionItemsRepository::remove(const Pool& pool, std::string_view id) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("DELETE FROM action_items WHERE id = ?1", id));
    return {};
}

Result<void> ActionItemsRepository::set_due_date(const Pool& pool, std::string_view id,
                                                 const std::optional<std::string>& date) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "UPDATE action_items SET due_date = ?1, updated_at = datetime('now') WHERE id = ?2", date,
        id));
    return {};
}

Result<void> ActionItemsRepository::update_extraction_completed(const Pool& pool,
                                                                std::string_view meeting_id,
                                                                std::string_view raw_result,
                                                                int64_t item_count) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "UPDATE action_item_extractions SET status = 'completed', raw_result = ?1, "
        "item_count = ?2, updated_at = datetime('now') WHERE meeting_id = ?3",
        raw_result, item_count, meeting_id));
    return {};
}

Result<void> ActionItemsRepository::update_extraction_failed(const Pool& pool,
                                                             std::string_view meeting_id,
                                                             std::string_view error_text) {
    auto connection = TRY(pool.acquire());
    TRY(
        connection->execute("UPDATE action_item_extractions SET status = 'failed', error = ?1, "
                            "updated_at = datetime('now') WHERE meeting_id = ?2",
                            error_text, meeting_id));
    return {};
}

Result<std::optional<models::ActionItemExtraction>> ActionItemsRepository::get_extraction(
    const Pool& pool, std::string_view meeting_id) {
    auto connection = TRY(pool.acquire());
    auto statement =
        TRY(connection->prepare("SELECT * FROM action_item_extractions WHERE meeting_id = ?1"));
    TRY(statement.bind_all(meeting_id));
    return statement.fetch_optional(models::ActionItemExtraction::from_row);
}

}  // namespace database::repositories
