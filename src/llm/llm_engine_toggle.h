#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "llm/download.h"
#include "llm/tessalune_engine.h"
#include "result.h"
#include "runtime/task.h"

// Readiness of the local model for a language: the model file downloaded and checked, then
// loaded; the model info and status the interface shows; the stored engine preference.
namespace llm {

struct TessaluneModelInfo {
    std::string model_id;
    std::string path;
    std::string filename;
    std::string hf_tokenizer_id;
    bool exists = false;
};
// Keys in order: model_id, path, filename, hf_tokenizer_id, exists.
nlohmann::ordered_json to_json(const TessaluneModelInfo& info);

// Downloads the entry's file when it is absent or of another size (a file of the right size is
// kept without hashing), then loads it. Answers the GGUF path. `models` is the models folder
// (empty: unavailable). Errors: "Could not determine models directory", the file system's
// text, the download's texts, "Tessalune engine load failed: <cause>".
runtime::Task<Result<std::string>> ensure_ready_for_language(
    TessaluneEngine& engine, std::string language, std::optional<std::filesystem::path> models,
    ProgressSink sink);

// Errors: "Could not determine data directory".
[[nodiscard]] Result<TessaluneModelInfo> model_info_for_language(
    const Catalogue& catalogue, std::string_view language,
    const std::optional<std::filesystem::path>& models);

// "ollama" is stored as "tessalune"; anything else but "tessalune" is refused.
// Errors: "Invalid LLM engine: '<v>'. Must be one of: tessalune",
// "Failed to persist LLM engine preference: <cause>".
[[nodiscard]] Result<void> set_llm_engine(const database::Pool& pool, std::string engine);
// Always "tessalune", whatever is stored (or when the read fails).
std::string get_llm_engine(const database::Pool& pool);

}  // namespace llm
