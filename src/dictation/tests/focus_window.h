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
#include <unistd.h>

#include "dictation/atspi/bus.h"
#include "dictation/atspi/focus_follower.h"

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
        // A write to a window that ended fails instead of ending the test.
        ::signal(SIGPIPE, SIG_IGN);
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                      G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid, &m_in,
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
        if (m_in >= 0) ::close(m_in);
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

    // The bus names the accessibility registry lists for this window's process.
    std::vector<std::string> bus_names() const {
        std::vector<std::string> names;
        auto address = atspi::accessibility_bus_address();
        std::string error;
        GDBusConnection* bus = address ? atspi::connect_to(*address, error) : nullptr;
        if (!bus) return names;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
            "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) {
            GVariantIter* iter = nullptr;
            g_variant_get(reply, "(a(so))", &iter);
            const gchar* name = nullptr;
            const gchar* path = nullptr;
            while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
                GVariant* owner = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
                guint owner_pid = 0;
                if (owner) {
                    g_variant_get(owner, "(u)", &owner_pid);
                    g_variant_unref(owner);
                }
                if (owner_pid == static_cast<guint>(m_pid)) names.emplace_back(name);
            }
            g_variant_iter_free(iter);
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return names;
    }

    // Waits until the focus follower remembers the element that has the focus in this window,
    // calling `spin` meanwhile. The window's accessibility bridge sends focus events only once
    // it learned that someone listens, which a loaded machine can delay past the window's own
    // first moves: while the follower has another element or none, the window is asked to move
    // its focus again.
    bool wait_followed(const std::function<void()>& spin = {}) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(30);
        std::vector<std::string> names;
        auto followed = [&] {
            if (names.empty()) names = bus_names();
            auto focused = atspi::read_focused_element();
            return !names.empty() && focused && atspi::remembered_focus(names) == focused;
        };
        for (int asked = 1; steady_clock::now() < deadline; ++asked) {
            // The follower hears the events on a thread of its own.
            const auto heard = steady_clock::now() + seconds(1);
            while (steady_clock::now() < heard) {
                if (followed()) return true;
                if (spin)
                    spin();
                else
                    std::this_thread::sleep_for(milliseconds(20));
            }
            if (::write(m_in, "refocus\n", 8) != 8) return false;
            const std::string done = "refocused " + std::to_string(asked);
            if (!wait_for([&](const std::string& line) { return line == done; }, seconds(10), spin))
                return false;
        }
        return false;
    }

private:
    GPid m_pid = 0;
    gint m_in = -1;  // the window's input
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;  // guarded by m_mutex
};

}  // namespace dictation::testing
