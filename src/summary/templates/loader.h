#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "summary/templates/types.h"

// The file catalogue of summary templates: the user's template folder, the resource folder
// set at start-up, then the six built-in texts. Folders are read afresh on every call.
// Thread-safety: any thread; the resource folder is behind a read-write lock.
namespace summary::templates::loader {

// $XDG_CONFIG_HOME/Murnavel/templates (not created); none without a configuration folder.
std::optional<std::filesystem::path> user_templates_dir();

// Replaces the resource template folder (start-up).
void set_bundled_templates_dir(std::filesystem::path path);
// Clears it again (tests only).
void reset_bundled_templates_dir_for_tests();

// The template of `id`: the user folder's "<id>.json", else the resource folder's, else the
// built-in text. A file that exists but fails to read as a template is the answer (no
// fallback). An id holding "/", "\", NUL, or "." or ".." alone is not looked up in folders.
// Errors: the parse or validation message, "Template '{}' not found. Available templates: {}".
[[nodiscard]] Result<Template> get_template(std::string_view id);

// Every id of the three sources once, sorted by bytes.
std::vector<std::string> list_template_ids();

struct TemplateSummary {
    std::string id;
    std::string name;
    std::string description;
};
// One entry per id that loads, sorted by id; the others are logged and left out.
std::vector<TemplateSummary> list_templates();

// The library id of a new template: "custom_" and the name lower-cased, every
// non-alphanumeric character as "_", runs and ends of "_" dropped ("Weekly Sync!" ->
// "custom_weekly_sync").
std::string template_id_from_name(std::string_view name);

}  // namespace summary::templates::loader
