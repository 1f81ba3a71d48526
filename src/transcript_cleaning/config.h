#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "json/decode.h"
#include "result.h"

// The one stored transcript-cleaning configuration (row '1' of `cleaning_config`), with the
// defaults that apply before the first save. Thread-safety: any thread.
namespace transcript_cleaning::config {

inline constexpr const char* kDefaultModel = "qwen2.5:3b";

struct CleaningConfig {
    bool enabled = true;
    std::string model_name = kDefaultModel;
    int32_t batch_size = 5;
    int32_t batch_timeout_seconds = 15;
    std::vector<std::string> dictionary;
    std::string context_prompt;
};

// Keys enabled, model_name, batch_size, batch_timeout_seconds, dictionary, context_prompt.
nlohmann::ordered_json to_json(const CleaningConfig& config);

// The stored row, or the defaults without one; an empty stored model reads as the default and
// a dictionary that is not an array of texts as empty. Errors: the database's text.
[[nodiscard]] Result<CleaningConfig> get_cleaning_config(const database::Pool& pool);
// Upserts row '1' with the values unchanged. Errors: the database's text.
[[nodiscard]] Result<void> save_cleaning_config(const database::Pool& pool,
                                                const CleaningConfig& config);

}  // namespace transcript_cleaning::config

// All six keys required.
template <>
struct json::Decoder<transcript_cleaning::config::CleaningConfig> {
    static Result<transcript_cleaning::config::CleaningConfig> decode(const nlohmann::json& value);
};
