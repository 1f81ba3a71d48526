#include "shell/headless/headless_shell.h"

#include "shell/termination.h"

namespace shell {

HeadlessShell::HeadlessShell() = default;
// The signal callback holds `this`: it goes first.
HeadlessShell::~HeadlessShell() {
    if (m_termination_watch) stop_watching_termination(*m_termination_watch);
}

void HeadlessShell::run_on_main(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void HeadlessShell::exit(int code) {
    request_exit(code, false);
}

void HeadlessShell::restart() {
    request_exit(0, true);
}

// The handler sees the request on the main thread; only an allowed request ends the loop.
void HeadlessShell::request_exit(std::optional<int> code, bool restart) {
    run_on_main([this, code, restart] {
        RunEvent event{RunEventKind::ExitRequested, code};
        if (m_on_event) m_on_event(event);
        if (event.prevent_exit) return;
        if (restart) m_restart = true;
        std::lock_guard lock(m_mutex);
        m_exit = true;
        m_code = code.value_or(0);
    });
}

int HeadlessShell::run(RunHooks hooks) {
    // SIGINT and SIGTERM end the loop cleanly.
    m_termination_watch = watch_termination([this] {
        std::lock_guard lock(m_mutex);
        m_exit = true;
        m_code = 0;
        m_wake.notify_one();
    });

    m_on_event = std::move(hooks.on_event);
    if (hooks.setup) {
        if (auto done = hooks.setup(); !done) return 1;
    }
    RunEvent ready;  // kind Ready
    if (m_on_event) m_on_event(ready);

    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_exit || !m_queue.empty(); });
        if (m_exit) break;
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
    const int code = m_code;
    lock.unlock();
    RunEvent finished;
    finished.kind = RunEventKind::Exit;
    if (m_on_event) m_on_event(finished);
    return code;
}

Result<Tray*> HeadlessShell::create_tray(TrayOptions) {
    return error("tray: no desktop");
}

void HeadlessShell::show_message(MessageDialog, std::function<void(bool)> answer) {
    run_on_main([answer = std::move(answer)] { answer(false); });
}

void HeadlessShell::pick_file(OpenFileDialog,
                              std::function<void(std::optional<std::filesystem::path>)> answer) {
    run_on_main([answer = std::move(answer)] { answer(std::nullopt); });
}

Result<void> HeadlessShell::notify(Notification) {
    return error("notification: no desktop");
}

Result<void> HeadlessShell::register_shortcut(std::string accelerator,
                                              std::function<void(ShortcutState)>) {
    return error("shortcut " + accelerator + ": no desktop");
}

Result<std::string> HeadlessShell::read_clipboard_text() {
    return error("clipboard: no desktop");
}

Result<void> HeadlessShell::write_clipboard_text(std::string) {
    return error("clipboard: no desktop");
}

Result<Window*> HeadlessShell::create_panel(PanelOptions options) {
    return error("panel " + options.label + ": no desktop");
}

}  // namespace shell
