#include "templates/commands.h"

#include <fmt/core.h>

#include "database/dates.h"
#include "database/manager.h"
#include "database/repositories/template.h"
#include "ipc/command_table.h"
#include "json/parse_strict.h"
#include "logging/log.h"
#include "summary/templates/loader.h"
#include "summary/templates/types.h"

namespace templates::commands {
namespace {

constexpr std::string_view kModule = "templates::commands";

using database::repositories::TemplateRepository;
using summary::templates::Template;
using Json = nlohmann::ordered_json;

Json info_of(const database::models::TemplateModel& row) {
    Json out;
    out["id"] = row.id;
    out["name"] = row.name;
    out["description"] = row.description;
    out["isBuiltin"] = row.is_builtin;
    out["isFavorite"] = row.is_favorite;
    out["source"] = row.is_builtin ? "Default" : "Custom";
    out["createdAt"] = database::format_rfc3339(row.created_at);
    return out;
}

Result<Json> list_all(const database::Pool& pool) {
    logging::info(kModule, "template_list_all called");
    auto rows = TRY(TemplateRepository::list(pool));
    Json out = Json::array();
    size_t builtin = 0;
    for (const auto& row : rows) {
        builtin += row.is_builtin ? 1 : 0;
        out.push_back(info_of(row));
    }
    logging::info(kModule, "Found {} total templates ({} built-in, {} custom)", rows.size(),
                  builtin, rows.size() - builtin);
    return out;
}

Result<Json> get_one(const database::Pool& pool, const std::string& id) {
    logging::info(kModule, "template_get called for: {}", id);
    auto row = TRY(TemplateRepository::get(pool, id));
    auto parsed = json::parse_strict(row.content);
    if (!parsed) return error(fmt::format("Invalid template JSON: {}", parsed.error()));
    auto read = summary::templates::read_template(*parsed);
    if (!read) return error(fmt::format("Invalid template JSON: {}", read.error()));
    return summary::templates::template_to_json(*read);
}

Result<std::string> create(const database::Pool& pool, const Template& value) {
    logging::info(kModule, "template_create called for: {}", value.name);
    if (auto invalid = value.validate()) return error(std::move(*invalid));
    auto id = TRY(unique_template_id(pool, value.name));
    auto created = TRY(TemplateRepository::create(
        pool, id, value.name, value.description, summary::templates::write_template(value), false));
    logging::info(kModule, "Created custom template: {} (id: {}, is_builtin: {})", created.name,
                  created.id, created.is_builtin);
    return id;
}

Result<void> update(const database::Pool& pool, const std::string& id, const Template& value) {
    logging::info(kModule, "template_update called for: {}", id);
    if (auto invalid = value.validate()) return error(std::move(*invalid));
    if (!TRY(TemplateRepository::exists(pool, id)))
        return error(fmt::format("Template '{}' not found", id));
    TRY(TemplateRepository::update(pool, id, value.name, value.description,
                                   summary::templates::write_template(value)));
    logging::info(kModule, "Updated template: {}", id);
    return {};
}

Result<void> remove(const database::Pool& pool, const std::string& id) {
    logging::info(kModule, "template_delete called for: {}", id);
    auto row = TRY(TemplateRepository::get(pool, id));
    if (row.is_builtin)
        return error(std::string(
            "Built-in templates cannot be deleted. You can edit them if you'd like to customize "
            "them."));
    TRY(TemplateRepository::remove(pool, id));
    logging::info(kModule, "Deleted custom template: {}", id);
    return {};
}

Result<void> set_favorite(const database::Pool& pool, const std::string& id, bool favorite) {
    logging::info(kModule, "template_set_favorite called for: {} (favorite: {})", id, favorite);
    TRY(TemplateRepository::set_favorite(pool, id, favorite));
    logging::info(kModule, "Set template '{}' favorite status to: {}", id, favorite);
    return {};
}

// Runs one library operation on the blocking pool.
template <class F>
auto blocking(ipc::State<database::AppState> state, F operation)
    -> runtime::Task<std::invoke_result_t<F&, const database::Pool&>> {
    auto job = [state, operation = std::move(operation)] {
        return operation(state->db_manager.pool());
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace

Result<std::string> unique_template_id(const database::Pool& pool, std::string_view name) {
    const std::string base = summary::templates::loader::template_id_from_name(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = attempt == 0 ? base : fmt::format("{}_{}", base, attempt);
        if (!TRY(TemplateRepository::exists(pool, candidate))) return candidate;
    }
    return error(std::string(
        "Failed to generate unique template ID after 100 attempts. Please use a more distinctive "
        "name."));
}

void register_commands(ipc::CommandTable& table) {
    using State = ipc::State<database::AppState>;
    table.add_async("template_list_all", {"state"}, [](State state) {
        return blocking(state, [](const database::Pool& pool) { return list_all(pool); });
    });
    table.add_async("template_get", {"templateId", "state"}, [](std::string id, State state) {
        return blocking(state, [id](const database::Pool& pool) { return get_one(pool, id); });
    });
    table.add_async("template_create", {"template", "state"}, [](Template value, State state) {
        return blocking(state, [value](const database::Pool& pool) { return create(pool, value); });
    });
    table.add_async("template_update", {"templateId", "template", "state"},
                    [](std::string id, Template value, State state) {
                        return blocking(state, [id, value](const database::Pool& pool) {
                            return update(pool, id, value);
                        });
                    });
    table.add_async("template_delete", {"templateId", "state"}, [](std::string id, State state) {
        return blocking(state, [id](const database::Pool& pool) { return remove(pool, id); });
    });
    table.add_async("template_set_favorite", {"templateId", "isFavorite", "state"},
                    [](std::string id, bool favorite, State state) {
                        return blocking(state, [id, favorite](const database::Pool& pool) {
                            return set_favorite(pool, id, favorite);
                        });
                    });
}

}  // namespace templates::commands
