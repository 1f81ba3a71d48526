#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/transcription/engine_slot.h"
#include "ipc/forward.h"
#include "result.h"

namespace speech_pack {

struct PackSpec;
class PackEngine;

// One pack's process-wide state: its models folder and its engine, each in a slot whose mutex
// is held only to copy or store (and for the engine's creation), and the listener told of a new
// engine. Thread-safety: any thread.
class PackSlot {
public:
    using Listener = std::function<void(std::shared_ptr<PackEngine>)>;

    explicit PackSlot(const PackSpec& spec) : m_spec(spec) {}

    // Records "<app data dir>/models", creating it when missing; failures are logged.
    void set_models_directory();
    std::optional<std::filesystem::path> models_directory() const;
    // Creates the engine once and removes a stale temporary file. Errors: "Korean models
    // directory not set", "Failed to initialize korean engine: <cause>".
    [[nodiscard]] Result<void> init();
    // Errors: "Korean engine not initialized".
    [[nodiscard]] Result<std::shared_ptr<PackEngine>> engine() const;
    // Called once with the engine when init() creates it (the transcription service's slot).
    void on_created(Listener listener);
    const PackSpec& spec() const { return m_spec; }
    void reset_for_tests();

private:
    const PackSpec& m_spec;
    audio::transcription::ModelsDirectorySlot m_models_dir;
    audio::transcription::EngineSlot<PackEngine> m_engine;
    mutable std::mutex m_listener_mutex;
    Listener m_on_created;  // guarded by m_listener_mutex
};

// Adds <lower>_init, _get_model_status, _get_model_info, _is_model_loaded, _load_model,
// _unload_model, _download_model and _cancel_download over `slot`, with their events.
// `slot` must outlive the table.
void register_pack_commands(ipc::CommandTable& table, PackSlot& slot);

}  // namespace speech_pack
