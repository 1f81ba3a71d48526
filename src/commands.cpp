#include "commands.h"

#include "action_items/commands.h"
#include "analytics/commands.h"
#include "api/api.h"
#include "api/school/school_commands.h"
#include "audio/audio_commands.h"
#include "audio/recording_commands.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/router.h"
#include "cloud_proxy/cloud_proxy_commands.h"
#include "cloud_streaming/cloud_streaming_commands.h"
#include "dashboard/dashboard_commands.h"
#include "database/database_commands.h"
#include "dictation/commands.h"
#include "github/github_commands.h"
#include "ipc/command_table.h"
#include "korean_engine/commands.h"
#include "kotoba_engine/commands.h"
#include "llm/llm_commands.h"
#include "local_ai/local_ai_commands.h"
#include "notifications/notifications_commands.h"
#include "openrouter/openrouter_commands.h"
#include "parakeet_engine/commands.h"
#include "preferences/preferences_commands.h"
#include "prompts/prompts_commands.h"
#include "rag/rag_commands.h"
#include "shell/file_dialog.h"
#include "summary/commands.h"
#include "summary/template_commands.h"
#include "system/system_commands.h"
#include "telemetry/commands.h"
#include "templates/commands.h"
#include "transcript_cleaning/commands.h"
#include "updater/updater_commands.h"
#include "whisper_engine/whisper_commands.h"
#include "window_lifecycle/window_lifecycle_commands.h"

namespace murnavel {
namespace {

// The database commands' file dialog is the shell's (the headless shell answers it as
// cancelled); folders open with xdg-open.
database::DatabaseCommandHooks database_hooks() {
    database::DatabaseCommandHooks hooks;
    hooks.pick_file = shell::pick_one_file;
    return hooks;
}

}  // namespace

// Each module adds its rows in its own register_commands(); a row is added only once its
// handler is real.
void register_commands(ipc::CommandTable& table) {
    database::register_commands(table, database_hooks());
    notifications::register_commands(table);
    preferences::register_commands(table);
    prompts::register_commands(table);
    openrouter::register_commands(table);
    cloud_proxy::register_commands(table);
    rag::register_commands(table);
    sys::register_commands(table);
    github::register_commands(table);
    dashboard::register_commands(table);
    updater::register_commands(table);
    llm::register_commands(table);
    local_ai::register_commands(table);
    window_lifecycle::register_commands(table);
    audio::transcription::router::register_commands(table);
    audio::transcription::register_commands(table);
    whisper_engine::register_commands(table);
    audio::register_commands(table);
    audio::recording_commands::register_commands(table);
    kotoba_engine::register_commands(table);
    korean_engine::register_commands(table);
    parakeet_engine::register_commands(table);
    cloud_streaming::register_commands(table);
    api::register_commands(table);
    summary::commands::register_commands(table);
    summary::template_commands::register_commands(table);
    templates::commands::register_commands(table);
    transcript_cleaning::commands::register_commands(table);
    api::school::register_commands(table);
    telemetry::register_commands(table);
    analytics::register_commands(table);
    dictation::register_commands(table);
    action_items::commands::register_commands(table);
}

}  // namespace murnavel
