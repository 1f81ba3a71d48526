#pragma once

#include "database/repositories/user_preferences.h"

// Rules of the auto-pause settings the commands apply. Pure. Thread-safety: any thread.
namespace sys {

// Both timeouts to 1..99 (0 becomes 1); the paused timeout at least the timeout.
database::repositories::auto_pause::AutoPauseSettings bound_auto_pause_settings(
    database::repositories::auto_pause::AutoPauseSettings settings);

}  // namespace sys
