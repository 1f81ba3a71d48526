#pragma once

#include <atomic>

#include "ipc/app_handle.h"
#include "ipc/call.h"
#include "ipc/forward.h"

namespace app_context {
class CommandAccess;
}

// Routes every call from a page: shell plugin commands ("plugin:...") pass the window's
// command access first; application commands go to the application's table. Sync commands
// run on the shell's main thread; async ones, once start-up is over, start their task on the
// runtime from the calling thread.
// Lifetime: the tables and access outlive it. Thread-safety: any thread.
namespace shell {

class Shell;

class Host {
public:
    Host(Shell& shell, const ipc::CommandTable& commands, const ipc::CommandTable& plugins,
         const app_context::CommandAccess& access, ipc::AppHandle app);

    void handle(ipc::Call call);

    // From now on async commands start their task from the calling thread. Until then every
    // call waits for the main thread, where start-up runs and registers the states that
    // commands take.
    void set_started();

private:
    Shell& m_shell;
    const ipc::CommandTable& m_commands;
    const ipc::CommandTable& m_plugins;
    const app_context::CommandAccess& m_access;
    ipc::AppHandle m_app;
    std::atomic<bool> m_started{false};
};

}  // namespace shell
