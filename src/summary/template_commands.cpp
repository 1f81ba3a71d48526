#include "summary/template_commands.h"

#include "ipc/command_table.h"
#include "logging/log.h"
#include "summary/templates/loader.h"

namespace summary::template_commands {
namespace {

constexpr std::string_view kModule = "summary::template_commands";

}  // namespace

void register_commands(ipc::CommandTable& table) {
    table.add_async("api_list_templates", {}, []() -> runtime::Task<nlohmann::ordered_json> {
        logging::info(kModule, "api_list_templates called");
        auto job = [] { return templates::loader::list_templates(); };
        auto listed = co_await runtime::spawn_blocking(std::move(job));
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& entry : listed)
            out.push_back(
                {{"id", entry.id}, {"name", entry.name}, {"description", entry.description}});
        logging::info(kModule, "Found {} available templates", out.size());
        co_return out;
    });
    table.add_async("api_get_template_details", {"templateId"},
                    [](std::string id) -> runtime::Task<Result<nlohmann::ordered_json>> {
                        logging::info(kModule,
                                      "api_get_template_details called for template_id: {}", id);
                        auto job = [&id] { return templates::loader::get_template(id); };
                        auto loaded = co_await runtime::spawn_blocking(std::move(job));
                        if (!loaded) co_return error(loaded.error());
                        nlohmann::ordered_json titles = nlohmann::ordered_json::array();
                        for (const auto& section : loaded->sections)
                            titles.push_back(section.title);
                        logging::info(kModule, "Retrieved template details for '{}'", id);
                        co_return nlohmann::ordered_json{{"id", id},
                                                         {"name", loaded->name},
                                                         {"description", loaded->description},
                                                         {"sections", std::move(titles)}};
                    });
    table.add_async(
        "api_validate_template", {"templateJson"},
        [](std::string text) -> runtime::Task<Result<std::string>> {
            logging::info(kModule, "api_validate_template called");
            auto parsed = templates::validate_and_parse_template(text);
            if (!parsed) {
                logging::warn(kModule, "Template validation failed: {}", parsed.error());
                co_return error(parsed.error());
            }
            logging::info(kModule, "Template '{}' validated successfully", parsed->name);
            co_return parsed->name;
        });
}

}  // namespace summary::template_commands
