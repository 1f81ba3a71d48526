#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/forward.h"
#include "net/model_sources.h"
#include "result.h"
#include "runtime/task.h"

// Sentence embeddings of meeting chunks and questions: one process-wide engine (our ONNX layer
// and a tokenizer.json reader) over model files fetched once into the user's cache folder.
// Errors are the display texts of the embedding error kinds ("API request failed: …",
// "Embedding model not available: …", "Database error: …", …).
// Thread-safety: any task; embeddings run one at a time.
namespace rag::embeddings {

inline constexpr std::string_view kModelName = "nomic-embed-text-v1.5";
inline constexpr size_t kDimensions = 768;
inline constexpr std::string_view kDocumentPrefix = "search_document: ";
inline constexpr std::string_view kQueryPrefix = "search_query: ";

// Where the model files come from: the hub (MURNAVEL_MODEL_HUB_URL), each held to its pinned
// size and digest (net::model_sources()) unless MURNAVEL_EMBEDDING_SHA256
// ("model.onnx=<hex>,tokenizer.json=<hex>") gives a digest in their place.
struct HubSettings {
    std::string base_url;
    std::map<std::string, std::string> digests;
    // The files' sources ("embedding/<file>"); tests give stand-ins.
    std::vector<net::ModelSource> sources{net::model_sources().begin(), net::model_sources().end()};
};
HubSettings hub_settings_from_environment();

struct EmbeddingResult {
    size_t success_count = 0;
    size_t failure_count = 0;
    std::vector<std::pair<std::string, std::string>> errors;  // (chunk id, error text)
};

// $XDG_CACHE_HOME/murnavel/nomic-embed-text-v1.5. Not created.
[[nodiscard]] Result<std::filesystem::path> model_dir();

// Fetches the files of `dir` that are missing (model.onnx, tokenizer.json): 2xx only, through
// a temporary file, checked, renamed into place.
[[nodiscard]] runtime::Task<Result<void>> ensure_model_downloaded(std::filesystem::path dir,
                                                                  HubSettings settings);

// Loads the engine once per process (downloading what is missing); asks the local-AI gate on
// every call.
[[nodiscard]] runtime::Task<Result<void>> get_engine();

// A unit vector of 768 floats for `prefix` + `text`. Errors: "API request failed: …",
// "Invalid embedding dimensions: expected 768, got N".
[[nodiscard]] runtime::Task<Result<std::vector<float>>> generate_single_embedding_onnx(
    std::string text, std::string prefix);

void normalize_embedding(std::vector<float>& values);
std::vector<std::byte> serialize_embedding(std::span<const float> values);
// Errors: "Failed to serialize/deserialize embedding: Invalid byte length: N (must be
// divisible by 4)".
[[nodiscard]] Result<std::vector<float>> deserialize_embedding(std::span<const std::byte> bytes);

// Embeds every chunk of the meeting and writes the three embedding columns of the rows that
// succeeded; rows replaced by a re-chunk in the meantime are left alone.
[[nodiscard]] runtime::Task<Result<EmbeddingResult>> embed_meeting(const database::Pool& pool,
                                                                   std::string meeting_id);

// Drops the loaded engine (tests only).
void reset_engine_for_tests();

}  // namespace rag::embeddings
