#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "database/models/setting.h"
#include "rag/search.h"
#include "runtime/task.h"

// The one chat call of meeting questions, and the plain answer to one question about one
// meeting. Thread-safety: any task; calls are independent.
namespace rag::pipeline {

struct PipelineError {
    enum class Kind {
        NoProviderConfigured,
        ApiKeyMissing,  // value: the provider's display name
        RequestFailed,  // value: the cause
        NoRelevantChunks,
        DatabaseError,
        SearchError,
        EmptyResponse,
        UnsupportedProvider,  // value: the lower-cased provider
    };
    Kind kind;
    std::string value;

    // "No LLM provider configured in settings", "API key not configured for provider: {}", …
    std::string display() const;
};

template <class T>
using PipelineResult = std::expected<T, PipelineError>;

struct SourceChunk {
    std::string chunk_id;
    int64_t chunk_index = 0;
    std::string text_content;
    float similarity_score = 0;
    std::optional<std::string> metadata;
};

struct Answer {
    std::string text;
    std::vector<SourceChunk> source_chunks;
};

SourceChunk search_result_to_source_chunk(const search::SearchResult& result);
nlohmann::ordered_json to_json(const SourceChunk& chunk);
nlohmann::ordered_json to_json(const Answer& answer);

// Sends the two prompts to the model the settings row names: OpenAI, Groq or OpenRouter
// (temperature 0.3), Anthropic (max_tokens 4096) or the local engine; 60 s per request.
// The reply unchanged.
runtime::Task<PipelineResult<std::string>> call_llm(database::models::Setting setting,
                                                    std::string system_prompt,
                                                    std::string user_prompt);

// "Context from meeting:\n\n[Chunk 1]: …\n\nQuestion: …\n\nAnswer:"
std::string build_prompt(const std::vector<search::SearchResult>& results,
                         const std::string& question);

// Searches the meeting (top 10), asks the model with the chunks found, answers the trimmed
// reply with those chunks.
runtime::Task<PipelineResult<Answer>> answer_question(
    const database::Pool& pool, std::optional<database::models::Setting> setting,
    std::string meeting_id, std::string question);

// The command's sentence for a pipeline error.
std::string ask_question_error(const PipelineError& error);

}  // namespace rag::pipeline
