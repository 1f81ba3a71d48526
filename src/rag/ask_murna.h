#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "rag/intent.h"
#include "rag/pipeline.h"
#include "rag/search.h"
#include "result.h"
#include "runtime/task.h"

// One assistant chat turn about a meeting: classify, gather passages, notes and history within
// token budgets (4 bytes a token), ask the model, answer an AskMurnaResponse.
// Thread-safety: any task; turns share nothing but the database.
namespace rag::ask_murna {

struct ConversationMessage {
    std::string role;
    std::string content;
};

struct AskMurnaRequest {
    std::string meeting_id;
    std::string message;
    std::vector<ConversationMessage> conversation_history;
    std::string current_notes_markdown;
    std::optional<std::string> forced_intent;
    std::optional<std::string> last_assistant_response_type;
};

struct ClarifyOption {
    std::string label;
    std::string intent;
};

struct AskMurnaResponse {
    std::string content;
    std::string response_type;
    std::string confidence;
    std::optional<std::string> modified_notes;
    bool is_full_rewrite = false;
    std::optional<std::vector<ClarifyOption>> clarify_options;
    std::vector<pipeline::SourceChunk> source_chunks;
    std::vector<std::string> matched_rules;
};

// Errors: the reader's text ("missing field `message`", …).
[[nodiscard]] Result<AskMurnaRequest> read_request(const nlohmann::json& value);
nlohmann::ordered_json to_json(const AskMurnaResponse& response);

// The turn. `setting` is the model configuration row (none: refused).
[[nodiscard]] runtime::Task<Result<AskMurnaResponse>> ask_murna_job(
    const database::Pool& pool, std::optional<database::models::Setting> setting,
    AskMurnaRequest request);

std::string truncate_to_tokens(std::string_view text, size_t tokens);
std::string format_chunks_for_prompt(const std::vector<search::SearchResult>& results);
std::string format_conversation_history(const std::vector<ConversationMessage>& messages,
                                        size_t tokens);
std::string strip_code_fences(std::string_view text);
std::string_view confidence_str(intent::Confidence confidence);
std::string format_pipeline_error(const pipeline::PipelineError& error);

enum class Disposition { Passthrough, Normalize, Mirror };
struct ResponseDisposition {
    Disposition kind = Disposition::Passthrough;
    std::string language;  // Mirror's target
};
ResponseDisposition resolve_response_disposition(const std::optional<std::string>& message_lang,
                                                 const std::optional<std::string>& response_lang,
                                                 std::string_view app_lang);

}  // namespace rag::ask_murna
