#include "shell/host.h"

#include "app_context/command_access.h"
#include "ipc/command_table.h"
#include "ipc/messages.h"
#include "shell/shell.h"

namespace shell {

Host::Host(Shell& shell, const ipc::CommandTable& commands, const ipc::CommandTable& plugins,
           const app_context::CommandAccess& access, ipc::AppHandle app)
    : m_shell(shell), m_commands(commands), m_plugins(plugins), m_access(access), m_app(app) {}

void Host::set_started() {
    m_started.store(true, std::memory_order_release);
}

void Host::handle(ipc::Call call) {
    const bool plugin = call.command.starts_with("plugin:");
    if (plugin && !m_access.allows(call.window, call.command)) {
        call.respond(ipc::reject(ipc::messages::not_allowed(call.command)));
        return;
    }
    const auto& table = plugin ? m_plugins : m_commands;
    const auto* descriptor = table.find(call.command);
    if (!descriptor) {
        call.respond(ipc::reject(ipc::messages::not_found(call.command)));
        return;
    }
    if (!descriptor->admits(call.window)) {
        call.respond(ipc::reject(ipc::messages::not_allowed(call.command)));
        return;
    }
    // An async command is a task of its own on the runtime: it starts from here, without a
    // detour through the main thread, which only sync commands need.
    if (descriptor->mode == ipc::Mode::Async && m_started.load(std::memory_order_acquire)) {
        descriptor->run(std::move(call), m_app);
        return;
    }
    m_shell.run_on_main([this, descriptor, call = std::move(call)]() mutable {
        descriptor->run(std::move(call), m_app);
    });
}

}  // namespace shell
