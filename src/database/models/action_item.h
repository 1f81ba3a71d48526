#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `action_items` row; also a command result. Times are the stored text unchanged.
struct ActionItemModel {
    std::string id;
    std::optional<std::string> meeting_id;  // absent for a standalone item
    std::string text;
    bool is_completed = false;
    bool is_flagged = false;
    std::string priority;
    int64_t sort_order = 0;
    std::string created_at;
    std::optional<std::string> completed_at;
    std::string updated_at;
    std::optional<std::string> due_date;  // YYYY-MM-DD

    [[nodiscard]] static Result<ActionItemModel> from_row(const Row& row);
};

// camelCase keys in field order; absent values as null.
nlohmann::ordered_json to_json(const ActionItemModel& item);

// One `action_item_extractions` row: the state of a meeting's extraction.
struct ActionItemExtraction {
    std::string meeting_id;
    std::string status;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> error;
    std::optional<std::string> raw_result;
    int64_t item_count = 0;

    [[nodiscard]] static Result<ActionItemExtraction> from_row(const Row& row);
};

}  // namespace database::models
