#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task.h"
#include "summary/model_call.h"
#include "transcript_cleaning/filter.h"

// One cleaning batch: the local model corrects transcription errors in a few segments, and
// only corrections that pass the validation filter are kept. Never fails: a failed call or an
// unreadable reply keeps the raw texts. Thread-safety: any task.
namespace transcript_cleaning {

struct BatchOptions {
    std::string model_name;
    std::vector<std::string> dictionary;
    std::optional<std::string> prior_context;
    std::optional<std::string> language;       // "ko": no call at all
    std::optional<std::string> system_prompt;  // replaces the built-in one, even when empty
};

runtime::Task<std::vector<CleanedSegment>> clean_batch(summary::ModelClient client,
                                                       std::vector<SegmentInput> segments,
                                                       BatchOptions options);

// The corrections in a reply: a JSON array, else one JSON object per line, else "[n] text"
// lines; empty when none of the three reads.
std::vector<CleanedSegment> parse_cleaning_response(std::string_view reply);

}  // namespace transcript_cleaning
