#include "database/detail/log.h"

#include <spdlog/spdlog.h>

namespace database::detail {

void log_line(int level, std::string_view target, std::string_view message) {
    auto spd_level = level == kError  ? spdlog::level::err
                     : level == kWarn ? spdlog::level::warn
                                      : spdlog::level::info;
    spdlog::log(spd_level, "[{}] {}", target, message);
}

}  // namespace database::detail
