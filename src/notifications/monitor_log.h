#pragma once

// Tests only: the Notify calls that tests/run-with-dunst.sh records with dbus-monitor in the
// file named by MURNAVEL_DBUS_MONITOR_LOG.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace notifications::testing {

// The log's path; null outside the dunst wrapper.
inline const char* monitor_log() {
    return std::getenv("MURNAVEL_DBUS_MONITOR_LOG");
}

inline std::string read_monitor_log() {
    std::ifstream in(monitor_log());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a Notify call carrying both texts has been seen, waiting up to `wait`.
inline bool monitor_saw(const std::string& title, const std::string& body,
                        std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        auto log = read_monitor_log();
        auto call = log.find("member=Notify");
        while (call != std::string::npos) {
            auto next = log.find("member=Notify", call + 1);
            auto text =
                log.substr(call, next == std::string::npos ? std::string::npos : next - call);
            if (text.find("string \"" + title + "\"") != std::string::npos &&
                text.find("string \"" + body + "\"") != std::string::npos) {
                return true;
            }
            call = next;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace notifications::testing
