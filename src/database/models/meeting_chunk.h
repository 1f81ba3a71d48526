#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `meeting_chunks` row: a retrieval chunk of a meeting's transcript. A plain value;
// copying copies the embedding bytes.
struct MeetingChunk {
    std::string id;
    std::string meeting_id;
    int64_t chunk_index = 0;
    std::string text_content;
    std::optional<std::vector<std::byte>> embedding;  // opaque bytes to this module
    std::optional<std::string> embedding_model;
    std::optional<int64_t> embedding_dimensions;
    std::optional<std::string> metadata;  // JSON text
    std::string created_at;               // stored text unchanged

    [[nodiscard]] static Result<MeetingChunk> from_row(const Row& row);
};

}  // namespace database::models
