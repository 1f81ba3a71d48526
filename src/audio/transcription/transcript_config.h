#pragma once

#include <optional>
#include <string>

#include "result.h"
#include "runtime/task.h"

namespace ipc {
class AppHandle;
}

// The stored transcription configuration as the meeting library's settings hold it.
namespace audio::transcription {

struct TranscriptConfig {
    std::string provider;  // "localWhisper", "parakeet", "kotoba", "korean" or a cloud name
    std::string model;
    std::optional<std::string> apiKey;
};

// The single row of `transcript_settings` with its provider's key; provider "localWhisper"
// with model "large-v3" when no row is stored. Runs the database work on the blocking pool.
// Errors: "Database not available" before the database is registered, the database's error,
// or the key store's.
runtime::Task<Result<TranscriptConfig>> api_get_transcript_config(ipc::AppHandle app);

}  // namespace audio::transcription
