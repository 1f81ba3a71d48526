#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/forward.h"
#include "database/models/action_item.h"
#include "result.h"

namespace database::repositories {

// One item of an extraction batch.
struct NewActionItem {
    std::string text;
    std::string priority;
    int64_t sort_order = 0;
};

// Action items and the per-meeting extraction state. Times are SQLite's datetime('now').
// Priority order everywhere: high, then medium and unknown values, then low.
// Thread-safety: any thread.
class ActionItemsRepository {
public:
    // Inserts all items with fresh "ai-{uuid}" ids in one transaction, or none.
    [[nodiscard]] static Result<std::vector<std::string>> insert_batch(
        const Pool& pool, std::string_view meeting_id, const std::vector<NewActionItem>& items);
    [[nodiscard]] static Result<models::ActionItemModel> insert_one(
        const Pool& pool, const std::optional<std::string>& meeting_id, std::string_view text,
        std::string_view priority);
    // Open items by priority, then newest first.
    [[nodiscard]] static Result<std::vector<models::ActionItemModel>> get_all_open(
        const Pool& pool);
    // Open items due on or before `date` (YYYY-MM-DD), earliest first, then by priority.
    [[nodiscard]] static Result<std::vector<models::ActionItemModel>> get_due_items(
        const Pool& pool, std::string_view date);
    // Open first, then by priority, then sort_order.
    [[nodiscard]] static Result<std::vector<models::ActionItemModel>> get_by_meeting(
        const Pool& pool, std::string_view meeting_id);
    [[nodiscard]] static Result<int64_t> get_open_count(const Pool& pool);
    [[nodiscard]] static Result<void> remove(const Pool& pool, std::string_view id);
    [[nodiscard]] static Result<void> set_due_date(const Pool& pool, std::string_view id,
                                                   const std::optional<std::string>& date);
    [[nodiscard]] static Result<void> update_extraction_completed(const Pool& pool,
                                                                  std::string_view meeting_id,
                                                                  std::string_view raw_result,
                                                                  int64_t item_count);
    [[nodiscard]] static Result<void> update_extraction_failed(const Pool& pool,
                                                               std::string_view meeting_id,
                                                               std::string_view error_text);
    // The meeting's extraction row, or empty.
    [[nodiscard]] static Result<std::optional<models::ActionItemExtraction>> get_extraction(
        const Pool& pool, std::string_view meeting_id);
};

}  // namespace database::repositories
