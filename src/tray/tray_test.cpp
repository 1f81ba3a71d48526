#include "tray/tray.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/app_handle.h"
#include "ipc/events.h"
#include "ipc/state_registry.h"
#include "shell/headless/headless_shell.h"
#include "testing/eventually.h"
#include "window_lifecycle/fake_recording_control.h"

namespace tray {
namespace {

// What a click leaves behind: the menus set, in order, and the calls on the main window.
// Thread-safety: any thread (the recording handlers run as tasks).
class Seen {
public:
    void add_menu(const shell::Menu& menu) {
        std::string head;  // the recording block, up to the first separator
        for (const auto& item : menu) {
            if (item.kind == shell::MenuItem::Kind::Separator) break;
            head += (head.empty() ? "" : " / ") + item.label + (item.enabled ? "" : " (off)");
        }
        std::lock_guard lock(m_mutex);
        m_menus.push_back(head);
    }
    void add_call(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<std::string> menus() const {
        std::lock_guard lock(m_mutex);
        return m_menus;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_menus;  // guarded by m_mutex
    std::vector<std::string> m_calls;  // guarded by m_mutex
};

class FakeTray final : public shell::Tray {
public:
    explicit FakeTray(Seen& seen) : m_seen(seen) {}
    const std::string& id() const override { return m_id; }
    Result<void> set_menu(shell::Menu menu) override {
        m_seen.add_menu(menu);
        return {};
    }

private:
    const std::string m_id = kTrayId;
    Seen& m_seen;
};

class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(Seen& seen) : m_seen(seen) {}
    const std::string& label() const override { return m_label; }
    Result<void> show() override { return call("show"); }
    Result<void> hide() override { return call("hide"); }
    Result<void> unminimize() override { return call("unminimize"); }
    Result<void> set_focus() override { return call("focus"); }
    bool is_visible() const override { return true; }
    bool is_minimized() const override { return false; }
    Result<void> eval(std::string script) override { return call("eval " + script); }
    Result<void> request_close() override { return call("close"); }
    void on_close_requested(std::function<bool()>) override {}

private:
    Result<void> call(std::string name) {
        m_seen.add_call(std::move(name));
        return {};
    }
    const std::string m_label = "main";
    Seen& m_seen;
};

// The headless shell with one window and one tray that record what they are asked.
class RecordingShell final : public shell::Shell {
public:
    explicit RecordingShell(Seen& seen) : m_window(seen), m_tray(seen) {}
    int run(shell::RunHooks hooks) override { return m_base.run(std::move(hooks)); }
    void run_on_main(std::function<void()> work) override { work(); }
    void exit(int code) override { m_base.exit(code); }
    void restart() override { m_base.restart(); }
    bool restart_requested() const override { return false; }
    bool has_windows() const override { return true; }
    shell::Window* window(std::string_view label) override {
        return label == "main" ? &m_window : nullptr;
    }
    Result<shell::Tray*> create_tray(shell::TrayOptions) override { return &m_tray; }
    shell::Tray* tray(std::string_view id) override { return id == kTrayId ? &m_tray : nullptr; }
    void show_message(shell::MessageDialog dialog, std::function<void(bool)> answer) override {
        m_base.show_message(std::move(dialog), std::move(answer));
    }
    void pick_file(shell::OpenFileDialog dialog,
                   std::function<void(std::optional<std::filesystem::path>)> answer) override {
        m_base.pick_file(std::move(dialog), std::move(answer));
    }
    Result<void> notify(shell::Notification n) override { return m_base.notify(std::move(n)); }
    Result<void> register_shortcut(std::string a,
                                   std::function<void(shell::ShortcutState)> h) override {
        return m_base.register_shortcut(std::move(a), std::move(h));
    }
    void unregister_shortcut(std::string_view) override {}
    void unregister_all_shortcuts() override {}
    Result<std::string> read_clipboard_text() override { return m_base.read_clipboard_text(); }
    Result<void> write_clipboard_text(std::string t) override {
        return m_base.write_clipboard_text(std::move(t));
    }
    Result<void> register_panel_extension() override { return {}; }
    Result<shell::Window*> create_panel(shell::PanelOptions o) override {
        return m_base.create_panel(std::move(o));
    }

private:
    shell::HeadlessShell m_base;
    FakeWindow m_window;
    FakeTray m_tray;
};

using testing_support::eventually;

const std::string kRecording = "⏸ Pause Recording / ⏹ Stop Recording";
const std::string kPaused = "▶ Resume Recording / ⏹ Stop Recording";
const std::vector<std::string> kFocus = {"unminimize", "show", "focus", "eval window.focus()"};

TEST(TrayClicks, RecordingActionsShowTheirStepAtOnceAndLandWhereTheActionLeftThem) {
    using window_lifecycle::RecordingStateInfo;
    const RecordingStateInfo stopped{}, recording{true, false, "m"}, paused{true, true, "m"};
    const struct {
        const char* name;
        RecordingStateInfo state;
        const char* failure;  // of the pause or the resume
        const char* id;
        std::vector<std::string> menus;  // every menu set, in order
        int stops;
        std::vector<std::string> calls;
    } cases[] = {
        {"a failed pause returns to the Recording layout",
         recording,
         "No recording manager found",
         "pause_recording",
         {"⏸ Pausing... (off) / ⏹ Stop Recording", kRecording},
         0,
         {}},
        {"a pause",
         recording,
         nullptr,
         "pause_recording",
         {"⏸ Pausing... (off) / ⏹ Stop Recording"},
         0,
         {}},
        {"a failed resume returns to the Paused layout",
         paused,
         "Recording is not paused",
         "resume_recording",
         {"▶ Resuming... (off) / ⏹ Stop Recording", kPaused},
         0,
         {}},
        {"a stop", recording, nullptr, "stop_recording", {"⏹ Stopping... (off)"}, 1, kFocus},
        {"a stale Start Recording stops the recording",
         recording,
         nullptr,
         "toggle_recording",
         {"⏹ Stopping... (off)"},
         1,
         kFocus},
        {"a stale Start Recording while paused stops it too",
         paused,
         nullptr,
         "toggle_recording",
         {"⏹ Stopping... (off)"},
         1,
         kFocus},
        {"Start Recording asks the page to start",
         stopped,
         nullptr,
         "toggle_recording",
         {"🔄 Starting Recording... (off)"},
         0,
         {"unminimize", "show", "focus", "eval window.focus()",
          "eval sessionStorage.setItem('autoStartRecording', 'true')",
          "eval window.location.assign('/')"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        RecordingShell shell(seen);
        ipc::EventBus events;
        ipc::StateRegistry states;
        ipc::AppHandle app(events, states, &shell);
        auto control = std::make_shared<window_lifecycle::testing::FakeRecordingControl>(c.state);
        if (c.failure) {
            control->fail_pause(c.failure);
            control->fail_resume(c.failure);
        }
        window_lifecycle::install_recording_control(control);

        on_menu_event(app, c.id);
        // Pause, resume and stop put their step on the menu before the click returns; Start
        // Recording reads the state first, in its task.
        // (The task may already have added the next layout, so only the first is checked.)
        if (std::string_view(c.id) != "toggle_recording") {
            const auto menus = seen.menus();
            ASSERT_FALSE(menus.empty());
            EXPECT_EQ(menus.front(), c.menus.front());
        }
        EXPECT_TRUE(eventually([&] {
            return seen.menus().size() >= c.menus.size() && control->stops() == c.stops &&
                   seen.calls().size() >= c.calls.size();
        }));
        // Nothing more arrives: the handlers have nothing left to do.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(seen.menus(), c.menus);
        EXPECT_EQ(control->stops(), c.stops);
        EXPECT_EQ(seen.calls(), c.calls);
    }
}

// A refresh waits 100 ms; when its application has ended by then it touches nothing the
// application pointed to (the shell, the recording control of a test that is over).
TEST(TrayRefresh, ADeferredRefreshRunsOnlyWhileItsApplicationLives) {
    Seen seen;
    RecordingShell shell(seen);
    window_lifecycle::install_recording_control(
        std::make_shared<window_lifecycle::testing::FakeRecordingControl>(
            window_lifecycle::RecordingStateInfo{true, false, "m"}));
    {
        ipc::EventBus events;
        ipc::StateRegistry states;
        ipc::AppHandle app(events, states, &shell);
        update_tray_menu(app);
        ASSERT_TRUE(eventually([&] { return !seen.menus().empty(); }));
        EXPECT_EQ(seen.menus(), std::vector<std::string>{kRecording});
        update_tray_menu(app);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen.menus(), std::vector<std::string>{kRecording});
    window_lifecycle::install_recording_control(
        std::make_shared<window_lifecycle::testing::FakeRecordingControl>());
}

}  // namespace
}  // namespace tray
