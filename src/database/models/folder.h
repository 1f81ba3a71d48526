#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/dates.h"
#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `folders` row; also a command result.
struct FolderModel {
    std::string id;
    std::string name;
    std::string tag;  // the hidden tag applied to the folder's meetings
    int32_t position = 0;
    std::optional<std::string> color;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    std::optional<std::string> deleted_at;  // stored text, not parsed

    [[nodiscard]] static Result<FolderModel> from_row(const Row& row);
};

// Keys id, name, tag, position, color, created_at, updated_at, deleted_at, in this order;
// times as RFC 3339 with Z; absent values as null.
nlohmann::ordered_json to_json(const FolderModel& folder);

}  // namespace database::models
