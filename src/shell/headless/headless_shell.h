#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "shell/shell.h"

// The headless back end: no window; the main thread runs a queue of work until an allowed
// exit or a SIGINT/SIGTERM. Pages reach the process through the loopback server only.
// Desktop operations are no-ops or fail with "no desktop".
// Lifetime: one per process run. Thread-safety: any thread, except run() (the main thread).
namespace shell {

class HeadlessShell final : public Shell {
public:
    HeadlessShell();
    ~HeadlessShell() override;

    // A termination signal ends the loop with code 0, without asking the handler; a second
    // one ends the process (see watch_termination).
    int run(RunHooks hooks) override;
    void run_on_main(std::function<void()> work) override;
    void exit(int code) override;
    void restart() override;
    bool restart_requested() const override { return m_restart; }
    bool has_windows() const override { return false; }

    Window* window(std::string_view) override { return nullptr; }
    Result<Tray*> create_tray(TrayOptions options) override;
    Tray* tray(std::string_view) override { return nullptr; }
    void show_message(MessageDialog dialog, std::function<void(bool)> answer) override;
    void pick_file(OpenFileDialog dialog,
                   std::function<void(std::optional<std::filesystem::path>)> answer) override;
    Result<void> notify(Notification notification) override;
    Result<void> register_shortcut(std::string accelerator,
                                   std::function<void(ShortcutState)> handler) override;
    void unregister_shortcut(std::string_view) override {}
    void unregister_all_shortcuts() override {}
    Result<std::string> read_clipboard_text() override;
    Result<void> write_clipboard_text(std::string text) override;
    Result<void> register_panel_extension() override { return {}; }
    Result<Window*> create_panel(PanelOptions options) override;

private:
    void request_exit(std::optional<int> code, bool restart);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;  // guarded by m_mutex
    bool m_exit = false;                        // guarded by m_mutex
    int m_code = 0;                             // guarded by m_mutex
    std::function<void(RunEvent&)> m_on_event;  // main thread only
    std::atomic<bool> m_restart{false};
    std::optional<std::uint64_t> m_termination_watch;  // main thread only
};

}  // namespace shell
