#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/pool.h"
#include "result.h"
#include "runtime/task.h"
#include "summary/model_call.h"
#include "summary/templates/lecture.h"

// The local summary pipeline: a meeting's transcript (or a chunk-by-chunk digest of it) written
// into the sections of its template by a language model, or, for a meeting in a class folder,
// study notes with a structured lecture document. Writes nothing.
// Thread-safety: any task; model calls are made one after the other.
namespace summary::processor {

struct GeneratedSummary {
    std::string markdown;
    int64_t chunk_count = 0;  // 1 for one pass; else the chunk summaries that succeeded
    std::optional<templates::lecture::LectureSummaryJson> lecture_json;
};

struct SummaryInput {
    std::string transcript;
    std::string custom_prompt;  // empty: none
    std::string template_id;    // empty: standard_meeting
    uint64_t token_threshold = 100000;
    std::string user_notes;  // markdown; empty: none
    std::string meeting_id;
};

// The built-in system prompt of the lecture pass.
extern const std::string_view kLecturePrompt;

// Estimated tokens: characters (code points) / 4, rounded up.
uint64_t estimate_tokens(std::string_view text);

// True when one of the meeting's tags names a live folder with a live class; a failed query is
// false.
bool is_lecture_meeting(const database::Pool& pool, std::string_view meeting_id);

// Errors: a model call's text unchanged, "Multi-level summarization failed: No chunks were
// processed successfully.", "Failed to load template '{}': {}", "Failed to parse template
// '{}': {}".
runtime::Task<Result<GeneratedSummary>> generate_meeting_summary(ModelClient client,
                                                                 ModelSettings settings,
                                                                 SummaryInput input,
                                                                 database::Pool pool);

}  // namespace summary::processor
