#include "system/system_commands.h"

#include <unistd.h>

#include <chrono>
#include <map>

#include <curl/curl.h>

#include "database/manager.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "system/console.h"
#include "system/orphan_finalizer.h"
#include "system/process_launch.h"
#include "system/recent_logs.h"
#include "system/system_info.h"

namespace sys {
namespace {

using AppStateRef = ipc::State<database::AppState>;

// An absolute http or https address with a host; anything else is never handed on.
Result<void> check_external_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME))
        return error("Invalid URL: " + url);
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    std::string scheme_text = scheme ? scheme : "";
    bool has_host = host && *host;
    curl_free(scheme);
    curl_free(host);
    // curl lower-cases the scheme, so "HTTPS:" passes as https.
    if ((scheme_text != "http" && scheme_text != "https") || !has_host)
        return error("Only http and https URLs can be opened: " + url);
    return {};
}

// Desktop settings that have a counterpart here, by the pane names the interface uses.
const std::map<std::string, std::vector<std::string>>& settings_panes() {
    static const std::map<std::string, std::vector<std::string>> panes = {
        {"Privacy_Microphone", {"gnome-control-center", "sound"}},
        {"Privacy_Accessibility", {"gnome-control-center", "universal-access"}},
        {"Privacy_Notifications", {"gnome-control-center", "notifications"}},
    };
    return panes;
}

Result<std::filesystem::path> log_file() {
    auto folder = paths::resolve(paths::BaseDirectory::AppLog);
    if (!folder) return error(folder.error());
    return *folder / "murnavel.log";
}

runtime::Task<Result<nlohmann::ordered_json>> process_stats() {
    auto before = co_await runtime::spawn_blocking([] { return sample_processes(); });
    auto started = std::chrono::steady_clock::now();
    co_await runtime::sleep(std::chrono::milliseconds(300));
    auto after = co_await runtime::spawn_blocking([] { return sample_processes(); });
    std::chrono::duration<double> interval = std::chrono::steady_clock::now() - started;
    auto stats = compute_process_stats(static_cast<int>(getpid()), before, after, interval.count(),
                                       sysconf(_SC_CLK_TCK));
    co_return to_json(stats);
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    table.add_async("get_platform", {}, []() -> runtime::Task<std::string> { co_return "linux"; });
    table.add_async("get_system_diagnostics", {}, []() -> runtime::Task<nlohmann::ordered_json> {
        auto diagnostics =
            co_await runtime::spawn_blocking([] { return read_system_diagnostics(); });
        co_return to_json(diagnostics);
    });
    table.add_async("get_process_stats", {}, [] { return process_stats(); });
    table.add_async("get_available_disk_space", {}, []() -> runtime::Task<Result<uint64_t>> {
        auto space = co_await runtime::spawn_blocking([] { return available_disk_space(); });
        co_return space;
    });
    table.add_async("read_recent_logs", {"maxBytes"},
                    [](std::optional<uint64_t> max_bytes) -> runtime::Task<Result<std::string>> {
                        auto folder = paths::resolve(paths::BaseDirectory::AppLog);
                        if (!folder)
                            co_return error("Could not resolve log dir: " + folder.error());
                        auto file = *folder / "murnavel.log";
                        auto text = co_await runtime::spawn_blocking([&] {
                            return read_log_tail(file, max_bytes.value_or(kDefaultLogBytes));
                        });
                        co_return text;
                    });
    table.add_async(
        "open_system_settings", {"preferencePane"},
        [](std::string pane) -> runtime::Task<Result<void>> {
            auto it = settings_panes().find(pane);
            if (it == settings_panes().end())
                co_return error("Failed to open system settings: no desktop settings for " + pane);
            auto started = spawn_detached(it->second);
            if (!started) co_return error("Failed to open system settings: " + started.error());
            co_return Result<void>();
        });
    table.add_async("open_external_url", {"url"},
                    [](std::string url) -> runtime::Task<Result<void>> {
                        auto checked = check_external_url(url);
                        if (!checked) co_return error(checked.error());
                        auto opened = co_await runtime::spawn_blocking([&] {
                            return run_and_wait({"xdg-open", url});
                        });
                        if (!opened) co_return error("Failed to open URL: " + opened.error());
                        co_return Result<void>();
                    });
    table.add_sync("show_console", {}, []() -> Result<std::string> {
        auto file = log_file();
        if (!file) return error("Failed to open console: " + file.error());
        return show_console(*file);
    });
    table.add_sync("hide_console", {}, []() -> Result<std::string> {
        auto file = log_file();
        if (!file) return error("Failed to close console: " + file.error());
        return hide_console(*file);
    });
    table.add_sync("toggle_console", {}, []() -> Result<std::string> {
        auto file = log_file();
        if (!file) return error("Failed to open console: " + file.error());
        return toggle_console(*file);
    });
    table.add_async("finalize_orphaned_meeting", {"app", "state", "meetingId"},
                    [](ipc::AppHandle app, AppStateRef state,
                       std::string meeting_id) -> runtime::Task<Result<void>> {
                        auto done = co_await runtime::spawn_blocking([&] {
                            return finalize_orphaned_meeting(app, state->db_manager.pool(),
                                                             meeting_id);
                        });
                        co_return done;
                    });
    register_auto_pause_commands(table);
}

}  // namespace sys
