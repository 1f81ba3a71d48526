#include "openrouter/openrouter_commands.h"

#include "ipc/command_table.h"
#include "openrouter/openrouter.h"

namespace openrouter {

void register_commands(ipc::CommandTable& table) {
    table.add_sync_blocking("get_openrouter_models", {}, []() -> Result<nlohmann::ordered_json> {
        auto models = TRY(get_openrouter_models());
        auto out = nlohmann::ordered_json::array();
        for (const auto& model : models) out.push_back(to_json(model));
        return out;
    });
}

}  // namespace openrouter
