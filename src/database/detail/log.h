#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

// Logging of the database modules, tagged with their target.
// TODO: route through the shared logging module once it exists; spdlog's default logger
// stands in until then.
namespace database::detail {

void log_line(int level, std::string_view target, std::string_view message);

inline constexpr int kInfo = 0;
inline constexpr int kWarn = 1;
inline constexpr int kError = 2;

template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_line(kInfo, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_line(kWarn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_line(kError, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace database::detail
