#pragma once

#include <string_view>
#include <utility>

#include "logging/log.h"

// Logging of the database modules, tagged with their module as target.
namespace database::detail {

template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    logging::info(target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    logging::warn(target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    logging::error(target, format, std::forward<Args>(args)...);
}

}  // namespace database::detail
