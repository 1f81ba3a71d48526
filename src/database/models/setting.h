#pragma once

#include <optional>
#include <string>

#include "database/forward.h"
#include "result.h"

namespace database::models {

// The summary-model configuration row of `settings`. The key fields are filled by the
// settings repository from the credential store, never from the key columns; never log them.
struct Setting {
    std::string id;
    std::string provider;
    std::string model;
    std::string whisperModel;
    std::optional<std::string> groqApiKey;
    std::optional<std::string> openaiApiKey;
    std::optional<std::string> anthropicApiKey;
    std::optional<std::string> ollamaApiKey;
    std::optional<std::string> openRouterApiKey;
    std::optional<std::string> ollamaEndpoint;
    std::optional<std::string> googleApiKey;

    // Reads the plain columns; the key fields stay empty.
    [[nodiscard]] static Result<Setting> from_row(const Row& row);
};

// The transcription configuration row of `transcript_settings`; keys as in Setting.
struct TranscriptSetting {
    std::string id;
    std::string provider;
    std::string model;
    std::optional<std::string> whisperApiKey;
    std::optional<std::string> deepgramApiKey;
    std::optional<std::string> elevenLabsApiKey;
    std::optional<std::string> groqApiKey;
    std::optional<std::string> openaiApiKey;

    [[nodiscard]] static Result<TranscriptSetting> from_row(const Row& row);
};

}  // namespace database::models
