#include "shell/host.h"

#include "app_context/command_access.h"
#include "ipc/command_table.h"
#include "ipc/messages.h"
#include "shell/shell.h"

namespace shell {

Host::Host(Shell& shell, const ipc::CommandTable& commands, const ipc::CommandTable& plugins,
           const app_context::CommandAccess& access, ipc::AppHandle app)
    : m_shell(shell), m_commands(commands), m_plugins(plugins), m_access(access), m_app(app) {}

void Host::handle(ipc::Call call) {
    const bool plugin = call.command.starts_with("plugin:");
    if (plugin && !m_access.allows(call.window, call.command)) {
        call.respond(ipc::reject(ipc::messages::not_allowed(call.command)));
        return;
    }
    const auto& table = plugin ? m_plugins : m_commands;
    m_shell.run_on_main([this, &table, call = std::move(call)]() mutable {
        auto respond = call.respond;
        auto name = call.command;
        if (!table.dispatch(std::move(call), m_app)) {
            respond(ipc::reject(ipc::messages::not_found(name)));
        }
    });
}

}  // namespace shell
