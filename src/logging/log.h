#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

// The process's one logger: Info and above, to standard output and (once init_file() ran) the
// rotating file murnavel.log. Each line: "[date][time][module][LEVEL] message".
// Never pass secrets, tokens or document text.
// Thread-safety: any thread.
namespace logging {

enum class Level { Trace, Debug, Info, Warn, Error };

// Whether lines of `level` are written; callers of per-frame lines check it before formatting.
constexpr bool enabled(Level level) {
    return level >= Level::Info;
}

// Adds the log file `murnavel.log` in `folder` (created when missing). A full file (50,000,000
// bytes) is renamed with its date and a new one begun; old files are never deleted.
// Errors: "open log file: <cause>".
[[nodiscard]] bool init_file(const std::filesystem::path& folder, std::string* error = nullptr);

// Writes one line. Control characters (C0, DEL) of the module and message are written as
// escapes ("\n", "\x1b"), so no value can start a line of its own or reach the terminal raw.
void write(Level level, std::string_view module, std::string_view message);

// `text` with each control character escaped: "\n", "\r", "\t", else "\xNN".
std::string escape_controls(std::string_view text);

template <class... Args>
void trace(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    if constexpr (enabled(Level::Trace))
        write(Level::Trace, module, fmt::format(format, std::forward<Args>(args)...));
    else
        ((void)args, ...);
}
template <class... Args>
void debug(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    if constexpr (enabled(Level::Debug))
        write(Level::Debug, module, fmt::format(format, std::forward<Args>(args)...));
    else
        ((void)args, ...);
}
template <class... Args>
void info(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, module, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, module, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Error, module, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace logging
