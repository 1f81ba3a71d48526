#pragma once

#include <string>

#include "database/dates.h"
#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `templates` row: a summary template, built-in or the user's own.
struct TemplateModel {
    std::string id;
    std::string name;
    std::string description;
    std::string content;  // the template document as JSON text
    bool is_builtin = false;
    bool is_favorite = false;
    UtcTime created_at;
    UtcTime updated_at;

    [[nodiscard]] static Result<TemplateModel> from_row(const Row& row);
};

}  // namespace database::models
