#include "system/auto_pause.h"

#include <algorithm>

namespace sys {
namespace {
uint32_t bound_minutes(uint32_t minutes) {
    return std::clamp<uint32_t>(minutes, 1, 99);
}
}  // namespace

database::repositories::auto_pause::AutoPauseSettings bound_auto_pause_settings(
    database::repositories::auto_pause::AutoPauseSettings settings) {
    settings.timeout_minutes = bound_minutes(settings.timeout_minutes);
    settings.paused_timeout_minutes =
        std::max(bound_minutes(settings.paused_timeout_minutes), settings.timeout_minutes);
    return settings;
}

}  // namespace sys
