#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "result.h"

namespace whisper_engine {

class WhisperEngine;

// The process's shared Whisper engine and its models directory, in two slots. A slot's
// mutex is held only to copy the handle out (and, in whisper_init, for the creation).
// Thread-safety: any thread.

// Records "<app data dir>/models", creating it when missing. Failures are logged
// ("Failed to get app data dir: ...", "Failed to create models directory: ...") and leave
// the slot as it was.
void set_models_directory();
std::optional<std::filesystem::path> get_models_directory();

// Creates the shared engine once, over get_models_directory() (its fallback path when
// empty). Errors: "Failed to initialize whisper engine: <cause>"; the slot stays empty.
[[nodiscard]] Result<void> whisper_init();

// The shared engine, or null before a successful whisper_init.
std::shared_ptr<WhisperEngine> shared_engine();
// Stores `engine` when the slot is empty; returns the engine the slot holds afterwards.
std::shared_ptr<WhisperEngine> fill_engine_slot(std::shared_ptr<WhisperEngine> engine);

// Empties both slots (tests only).
void reset_slots_for_tests();

}  // namespace whisper_engine
