#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "result.h"
#include "runtime/task.h"

namespace parakeet_engine {

class ParakeetEngine;

// The process's Parakeet engine and its models root, in two slots. A slot's mutex is held
// only to copy the handle (and, in parakeet_init, for the creation). Thread-safety: any thread.

// Records "<app data dir>/models", creating it when missing; failures are logged and leave
// the slot as it was.
void set_models_directory();
std::optional<std::filesystem::path> get_models_directory();

// Creates the shared engine once over get_models_directory(). Errors: "Failed to initialize
// Parakeet engine: <cause>".
[[nodiscard]] Result<void> parakeet_init();
// The shared engine, or null before a successful parakeet_init.
std::shared_ptr<ParakeetEngine> shared_engine();

// The transcription settings as far as readiness needs them.
struct TranscriptChoice {
    std::string provider;
    std::string model;
};
// Reads the saved settings: empty when none are saved; an error when the read failed.
using TranscriptConfigReader = std::function<Result<std::optional<TranscriptChoice>>()>;

// Makes sure a model is loaded before a recording: keeps a loaded one, else loads the
// configured Parakeet model when it is downloaded, else the first downloaded int8 model.
// Returns the loaded model's name. `read_config` empty: no configuration is read (the
// interface's check). Errors: "Parakeet engine not initialized", "Failed to discover Parakeet
// models: ...", "No Parakeet models are available. Please download a model to enable fast
// transcription.", "Failed to load Parakeet model <name>: <cause>".
runtime::Task<Result<std::string>> validate_model_ready(TranscriptConfigReader read_config);

// Empties both slots (tests only).
void reset_slots_for_tests();

}  // namespace parakeet_engine
