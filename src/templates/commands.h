#pragma once

#include <string>
#include <string_view>

#include "database/forward.h"
#include "ipc/forward.h"
#include "result.h"

// The template library's commands (the `templates` table): template_list_all, template_get,
// template_create, template_update, template_delete, template_set_favorite.
namespace templates::commands {

// The first free library id for a template named `name`: "custom_<slug>", then
// "custom_<slug>_1" ... "_99". Errors: "Unable to check template. Please try again.",
// "Failed to generate unique template ID after 100 attempts. Please use a more distinctive
// name."
[[nodiscard]] Result<std::string> unique_template_id(const database::Pool& pool,
                                                     std::string_view name);

void register_commands(ipc::CommandTable& table);

}  // namespace templates::commands
