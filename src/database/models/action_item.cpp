#include "database/models/action_item.h"

#include <nlohmann/json.hpp>

#include "database/connection.h"

namespace database::models {
namespace {

nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<ActionItemModel> ActionItemModel::from_row(const Row& row) {
    ActionItemModel a;
    a.id = TRY(row.get<std::string>("id"));
    a.meeting_id = TRY(row.get<std::optional<std::string>>("meeting_id"));
    a.text = TRY(row.get<std::string>("text"));
    a.is_completed = TRY(row.get<bool>("is_completed"));
    a.is_flagged = TRY(row.get<bool>("is_flagged"));
    a.priority = TRY(row.get<std::string>("priority"));
    a.sort_order = TRY(row.get<int64_t>("sort_order"));
    a.created_at = TRY(row.get<std::string>("created_at"));
    a.completed_at = TRY(row.get<std::optional<std::string>>("completed_at"));
    a.updated_at = TRY(row.get<std::string>("updated_at"));
    a.due_date = TRY(row.get<std::optional<std::string>>("due_date"));
    return a;
}

nlohmann::ordered_json to_json(const ActionItemModel& item) {
    nlohmann::ordered_json out;
    out["id"] = item.id;
    out["meetingId"] = nullable(item.meeting_id);
    out["text"] = item.text;
    out["isCompleted"] = item.is_completed;
    out["isFlagged"] = item.is_flagged;
    out["priority"] = item.priority;
    out["sortOrder"] = item.sort_order;
    out["createdAt"] = item.created_at;
    out["completedAt"] = nullable(item.completed_at);
    out["updatedAt"] = item.updated_at;
    out["dueDate"] = nullable(item.due_date);
    return out;
}

Result<ActionItemExtraction> ActionItemExtraction::from_row(const Row& row) {
    ActionItemExtraction e;
    e.meeting_id = TRY(row.get<std::string>("meeting_id"));
    e.status = TRY(row.get<std::string>("status"));
    e.created_at = TRY(row.get<std::string>("created_at"));
    e.updated_at = TRY(row.get<std::string>("updated_at"));
    e.error = TRY(row.get<std::optional<std::string>>("error"));
    e.raw_result = TRY(row.get<std::optional<std::string>>("raw_result"));
    e.item_count = TRY(row.get<int64_t>("item_count"));
    return e;
}

}  // namespace database::models
