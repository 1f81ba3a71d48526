#pragma once

namespace ipc {
class CommandTable;
}

namespace parakeet_engine {

// Adds the Parakeet rows: parakeet_init, parakeet_get_available_models,
// parakeet_has_available_models, parakeet_check_available, parakeet_is_model_loaded,
// parakeet_get_current_model, parakeet_load_model, parakeet_download_model,
// parakeet_cancel_download, parakeet_delete_corrupted_model, parakeet_get_models_directory,
// open_parakeet_models_folder, parakeet_transcribe_audio and parakeet_validate_model_ready,
// all on the process's engine slot.
void register_commands(ipc::CommandTable& table);

}  // namespace parakeet_engine
