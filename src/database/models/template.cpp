#include "database/models/template.h"

#include "database/connection.h"

namespace database::models {

Result<TemplateModel> TemplateModel::from_row(const Row& row) {
    TemplateModel t;
    t.id = TRY(row.get<std::string>("id"));
    t.name = TRY(row.get<std::string>("name"));
    t.description = TRY(row.get<std::string>("description"));
    t.content = TRY(row.get<std::string>("content"));
    t.is_builtin = TRY(row.get<bool>("is_builtin"));
    t.is_favorite = TRY(row.get<bool>("is_favorite"));
    t.created_at = TRY(row.get<UtcTime>("created_at"));
    t.updated_at = TRY(row.get<UtcTime>("updated_at"));
    return t;
}

}  // namespace database::models
