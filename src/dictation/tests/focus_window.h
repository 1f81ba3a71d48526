#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

// The window of tests/focus_window.py in a process of its own, with the lines it prints.
// Tests only. Thread-safety: one test thread; the lines are gathered on a reader thread.
namespace dictation::testing {

class FocusWindow {
public:
    // Starts the window; ready() tells whether it took the focus.
    FocusWindow(const std::string& mode, const std::string& text) {
        const std::string script =
            std::string(MURNAVEL_TEST_SOURCE_DIR) + "/src/dictation/tests/focus_window.py";
        const char* argv[] = {MURNAVEL_TEST_PYTHON, script.c_str(), mode.c_str(), text.c_str(),
                              nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                      G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid, nullptr,
                                      &out, nullptr, nullptr)) {
            m_pid = 0;
            return;
        }
        m_reader = std::thread([this, out] {
            FILE* stream = ::fdopen(out, "r");
            char* line = nullptr;
            std::size_t size = 0;
            ssize_t length = 0;
            while (stream && (length = ::getline(&line, &size, stream)) > 0) {
                std::string text(line, static_cast<std::size_t>(length));
                if (!text.empty() && text.back() == '\n') text.pop_back();
                std::lock_guard lock(m_mutex);
                m_lines.push_back(std::move(text));
                m_changed.notify_all();
            }
            std::free(line);
            if (stream) std::fclose(stream);
        });
    }
    ~FocusWindow() {
        if (m_pid) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            g_spawn_close_pid(m_pid);
        }
        if (m_reader.joinable()) m_reader.join();
    }
    FocusWindow(const FocusWindow&) = delete;
    FocusWindow& operator=(const FocusWindow&) = delete;

    GPid pid() const { return m_pid; }

    // Waits for a line that `match` accepts, calling `spin` meanwhile (a main loop to keep
    // turning); false after `limit`.
    bool wait_for(const std::function<bool(const std::string&)>& match,
                  std::chrono::milliseconds limit = std::chrono::seconds(15),
                  const std::function<void()>& spin = {}) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock lock(m_mutex);
                for (const auto& line : m_lines)
                    if (match(line)) return true;
                if (!spin) {
                    m_changed.wait_until(lock, deadline);
                    continue;
                }
            }
            spin();
        }
        return false;
    }
    bool ready(const std::function<void()>& spin = {}) {
        return m_pid && wait_for([](const std::string& line) { return line == "ready"; },
                                 std::chrono::seconds(30), spin);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    GPid m_pid = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;  // guarded by m_mutex
};

}  // namespace dictation::testing
