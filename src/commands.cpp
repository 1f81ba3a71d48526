#include "commands.h"

#include "audio/audio_commands.h"
#include "audio/transcription/router.h"
#include "cloud_streaming/cloud_streaming_commands.h"
#include "dashboard/dashboard_commands.h"
#include "database/database_commands.h"
#include "github/github_commands.h"
#include "ipc/command_table.h"
#include "llm/llm_commands.h"
#include "local_ai/local_ai_commands.h"
#include "notifications/notifications_commands.h"
#include "preferences/preferences_commands.h"
#include "system/system_commands.h"
#include "updater/updater_commands.h"
#include "window_lifecycle/window_lifecycle_commands.h"

namespace murnavel {

// Each module adds its rows in its own register_commands(); a row is added only once its
// handler is real.
void register_commands(ipc::CommandTable& table) {
    database::register_commands(table, database::shell_hooks());
    notifications::register_commands(table);
    preferences::register_commands(table);
    sys::register_commands(table);
    github::register_commands(table);
    dashboard::register_commands(table);
    updater::register_commands(table);
    llm::register_commands(table);
    local_ai::register_commands(table);
    window_lifecycle::register_commands(table);
    audio::transcription::router::register_commands(table);
    audio::register_commands(table);
    cloud_streaming::register_commands(table);
}

}  // namespace murnavel
