#include "database/models/folder.h"

#include <nlohmann/json.hpp>

#include "database/connection.h"

namespace database::models {
namespace {

nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<FolderModel> FolderModel::from_row(const Row& row) {
    FolderModel f;
    f.id = TRY(row.get<std::string>("id"));
    f.name = TRY(row.get<std::string>("name"));
    f.tag = TRY(row.get<std::string>("tag"));
    f.position = TRY(row.get<int32_t>("position"));
    f.color = TRY(row.get<std::optional<std::string>>("color"));
    f.created_at = TRY(row.get<UtcTime>("created_at"));
    f.updated_at = TRY(row.get<UtcTime>("updated_at"));
    f.deleted_at = TRY(row.get<std::optional<std::string>>("deleted_at"));
    return f;
}

nlohmann::ordered_json to_json(const FolderModel& folder) {
    nlohmann::ordered_json out;
    out["id"] = folder.id;
    out["name"] = folder.name;
    out["tag"] = folder.tag;
    out["position"] = folder.position;
    out["color"] = nullable(folder.color);
    out["created_at"] = format_rfc3339_z(folder.created_at);
    out["updated_at"] = format_rfc3339_z(folder.updated_at);
    out["deleted_at"] = nullable(folder.deleted_at);
    return out;
}

}  // namespace database::models
