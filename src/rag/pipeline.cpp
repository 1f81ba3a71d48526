/*
 * Answers a question about one meeting by retrieval plus an LLM call. answer_question checks that
 * settings exist, searches the meeting's chunks for the question, loads the system prompt, puts
 * the chunks and question into one user prompt and hands both to call_llm. call_llm picks, from
 * the settings' provider name, a cloud provider sent over HTTP by call_cloud or the local
 * Tessalune engine. Failures travel as PipelineError values; display gives terse text and
 * ask_question_error a user-facing message.
 */
#include "rag/pipeline.h"

#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "json/parse_strict.h"
#include "llm/tessalune_engine.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "preferences/language_preference.h"
#include "rag/system_prompt.h"
#include "runtime/runtime.h"
#include "summary/llm_client.h"
#include "utils/text.h"

namespace rag::pipeline {
namespace {

constexpr std::string_view kModule = "rag::pipeline";
// Applied to each cloud HTTP exchange; the local engine path sets no timeout here.
constexpr auto kRequestTimeout = std::chrono::seconds(60);
using Kind = PipelineError::Kind;
using nlohmann::ordered_json;

std::unexpected<PipelineError> fail(Kind kind, std::string value = {}) {
    return std::unexpected(PipelineError{kind, std::move(value)});
}

// Gives the code plus reason phrase when known, else the bare code: 429 gives "429 Too Many
// Requests", 418 gives "418". ask_question_error later looks for these codes in the message text.
std::string status_line(long status) {
    static const std::map<long, std::string_view> phrases = {
        {400, "Bad Request"},       {401, "Unauthorized"},
        {402, "Payment Required"},  {403, "Forbidden"},
        {404, "Not Found"},         {408, "Request Timeout"},
        {413, "Payload Too Large"}, {422, "Unprocessable Entity"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"},
        {502, "Bad Gateway"},       {503, "Service Unavailable"},
        {504, "Gateway Timeout"},   {529, "Site is overloaded"}};
    auto it = phrases.find(status);
    return it == phrases.end() ? std::to_string(status)
                               : std::to_string(status) + " " + std::string(it->second);
}

struct Provider {
    summary::llm_client::LLMProvider id;
    std::string_view name;  // display name and error prefix
    // Points into the Setting held by call_llm's frame, which outlives the call_cloud it awaits;
    // call_cloud reads it only after call_llm has seen that the optional holds a value.
    const std::optional<std::string>* key;
};

// The first reply text of a 2xx body; none when the list is empty.
Result<std::optional<std::string>> reply_text(bool anthropic, const std::string& body) {
    auto parsed = TRY(json::parse_strict(body));
    // Anthropic replies carry a "content" array whose items hold "text"; the OpenAI-style replies
    // carry a "choices" array whose items hold message.content. Only the first item is read.
    const char* list = anthropic ? "content" : "choices";
    if (!parsed.is_object() || !parsed.contains(list) || !parsed[list].is_array())
        return error(std::string("missing field `") + list + "`");
    const auto& items = parsed[list];
    // An empty list is not an error here; call_cloud turns it into EmptyResponse.
    if (items.empty()) return std::optional<std::string>();
    const auto& first = items[0];
    if (anthropic) {
        if (!first.is_object() || !first.contains("text") || !first["text"].is_string())
            return error("missing field `text`");
        return std::optional<std::string>(first["text"].get<std::string>());
    }
    if (!first.is_object() || !first.contains("message") || !first["message"].is_object() ||
        !first["message"].contains("content") || !first["message"]["content"].is_string())
        return error("invalid type: expected `message.content` text");
    return std::optional<std::string>(first["message"]["content"].get<std::string>());
}

runtime::Task<PipelineResult<std::string>> call_cloud(Provider provider, std::string model,
                                                      std::string system_prompt,
                                                      std::string user_prompt) {
    using summary::llm_client::LLMProvider;
    const bool anthropic = provider.id == LLMProvider::Claude;
    // Precondition: the optional holds a key, since call_llm returns ApiKeyMissing before calling
    // otherwise.
    const std::string& key = **provider.key;
    // The key goes into a header, so it is checked before any request is built; the failure
    // message does not echo the key.
    if (!summary::llm_client::is_header_value(key))
        co_return fail(Kind::RequestFailed, "Invalid API key format");
    net::HttpRequest http;
    http.method = "POST";
    static const std::map<LLMProvider, std::string_view> paths = {
        {LLMProvider::OpenAI, "/v1/chat/completions"},
        {LLMProvider::Groq, "/openai/v1/chat/completions"},
        {LLMProvider::OpenRouter, "/api/v1/chat/completions"},
        {LLMProvider::Claude, "/v1/messages"}};
    // at() throws for a provider missing from the map; call_llm builds Provider only for these
    // four.
    http.url = summary::llm_client::base_url(provider.id) + std::string(paths.at(provider.id));
    ordered_json body;
    // Anthropic takes the system prompt as a top-level field with max_tokens 4096; the other APIs
    // take it as the first message and get temperature 0.3.
    if (anthropic) {
        body["model"] = model;
        body["max_tokens"] = 4096;
        body["messages"] = ordered_json::array({{{"role", "user"}, {"content", user_prompt}}});
        body["system"] = system_prompt;
        http.headers = {{"x-api-key", key},
                        {"anthropic-version", "2023-06-01"},
                        {"Content-Type", "application/json"}};
    } else {
        body["model"] = model;
        body["messages"] = ordered_json::array({{{"role", "system"}, {"content", system_prompt}},
                                                {{"role", "user"}, {"content", user_prompt}}});
        body["temperature"] = 0.3;
        http.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    }
    // The replace handler swaps invalid UTF-8 in the prompts for a replacement character instead
    // of throwing during serialisation.
    http.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    http.timeout = kRequestTimeout;
    http.schemes = net::Schemes::HttpsOrLoopbackHttp;
    http.redirects = net::Redirects::SameOrigin;
    // Logs only the body size, keeping prompts and meeting text out of the log.
    logging::info(kModule, "Question request to {} ({} bytes)", provider.name, http.body->size());
    // net::send blocks, so it runs through spawn_blocking and the coroutine resumes with its
    // result; the lambda owns the moved request.
    auto exchange = [http = std::move(http)] { return net::send(http); };
    auto sent = co_await runtime::spawn_blocking(std::move(exchange));
    // Transport errors beginning with the body prefix are reported as parse failures; other
    // transport errors pass through unchanged.
    if (!sent && sent.error().starts_with(net::kBodyErrorPrefix))
        co_return fail(Kind::RequestFailed, "Failed to parse response: " + sent.error());
    if (!sent) co_return fail(Kind::RequestFailed, sent.error());
    // Any non-2xx status fails with provider name, status line and raw body, as in "Groq API error
    // 401 Unauthorized: ...".
    if (sent->status < 200 || sent->status > 299)
        co_return fail(Kind::RequestFailed, std::string(provider.name) + " API error " +
                                                status_line(sent->status) + ": " + sent->body);
    auto text = reply_text(anthropic, sent->body);
    if (!text) co_return fail(Kind::RequestFailed, "Failed to parse response: " + text.error());
    if (!*text) co_return fail(Kind::EmptyResponse);
    co_return std::move(**text);
}

}  // namespace

// Short text per kind, with value appended where the kind carries a detail; a value outside the
// enumerators returns value alone.
std::string PipelineError::display() const {
    switch (kind) {
        case Kind::NoProviderConfigured:
            return "No LLM provider configured in settings";
        case Kind::ApiKeyMissing:
            return "API key not configured for provider: " + value;
        case Kind::RequestFailed:
            return "LLM API request failed: " + value;
        case Kind::NoRelevantChunks:
            return "No relevant information found in this meeting";
        case Kind::DatabaseError:
            return "Database error: " + value;
        case Kind::SearchError:
            return "Search error: " + value;
        case Kind::EmptyResponse:
            return "LLM returned empty response";
        case Kind::UnsupportedProvider:
            return "Unsupported LLM provider: " + value;
    }
    return value;
}

SourceChunk search_result_to_source_chunk(const search::SearchResult& r) {
    return {r.chunk.id, r.chunk.chunk_index, r.chunk.text_content, r.score, r.chunk.metadata};
}

// Keys are camelCase, and absent metadata becomes JSON null rather than being left out.
ordered_json to_json(const SourceChunk& c) {
    return {{"chunkId", c.chunk_id},
            {"chunkIndex", c.chunk_index},
            {"textContent", c.text_content},
            {"similarityScore", c.similarity_score},
            {"metadata", c.metadata ? ordered_json(*c.metadata) : ordered_json(nullptr)}};
}

ordered_json to_json(const Answer& a) {
    ordered_json chunks = ordered_json::array();
    for (const auto& c : a.source_chunks) chunks.push_back(to_json(c));
    return {{"text", a.text}, {"sourceChunks", std::move(chunks)}};
}

// setting is taken by value so the key pointers in Provider stay valid across the awaited call.
// The name is lowercased, so "OpenAI" and "openai" match alike; "claude" and "anthropic" both
// select Anthropic.
runtime::Task<PipelineResult<std::string>> call_llm(database::models::Setting setting,
                                                    std::string system_prompt,
                                                    std::string user_prompt) {
    using summary::llm_client::LLMProvider;
    const std::string provider = utils::to_lower_unicode(setting.provider);
    std::optional<Provider> cloud;
    if (provider == "openai")
        cloud = Provider{LLMProvider::OpenAI, "OpenAI", &setting.openaiApiKey};
    if (provider == "groq") cloud = Provider{LLMProvider::Groq, "Groq", &setting.groqApiKey};
    if (provider == "openrouter")
        cloud = Provider{LLMProvider::OpenRouter, "OpenRouter", &setting.openRouterApiKey};
    if (provider == "claude" || provider == "anthropic")
        cloud = Provider{LLMProvider::Claude, "Anthropic", &setting.anthropicApiKey};
    if (cloud) {
        // ApiKeyMissing carries the display name, such as "Anthropic", which both error texts
        // show.
        if (!*cloud->key) co_return fail(Kind::ApiKeyMissing, std::string(cloud->name));
        co_return co_await call_cloud(*cloud, setting.model, std::move(system_prompt),
                                      std::move(user_prompt));
    }
    // Both "ollama" and "tessalune" use the local engine; any other name fails carrying the
    // lowercased name.
    if (provider != "ollama" && provider != "tessalune")
        co_return fail(Kind::UnsupportedProvider, provider);
    // Only the local engine gets the language preference, defaulting to "en" when unset;
    // setting.model is not passed to it.
    std::string language = preferences::get_language_preference_internal();
    if (language.empty()) language = "en";
    auto reply = co_await llm::TessaluneEngine::instance().chat_with_options(
        language, std::move(system_prompt), std::move(user_prompt), std::nullopt, std::nullopt);
    if (!reply) co_return fail(Kind::RequestFailed, "Tessalune LLM: " + reply.error());
    co_return std::move(*reply);
}

// Chunks are numbered from 1 in result order; two results give "Context from meeting:", then
// "[Chunk 1]: a" and "[Chunk 2]: b" blocks, then "Question: q" and a closing "Answer:".
std::string build_prompt(const std::vector<search::SearchResult>& results,
                         const std::string& question) {
    std::string prompt = "Context from meeting:\n\n";
    for (size_t i = 0; i < results.size(); ++i)
        prompt +=
            "[Chunk " + std::to_string(i + 1) + "]: " + results[i].chunk.text_content + "\n\n";
    return prompt + "Question: " + question + "\n\nAnswer:";
}

runtime::Task<PipelineResult<Answer>> answer_question(
    const database::Pool& pool, std::optional<database::models::Setting> setting,
    std::string meeting_id, std::string question) {
    logging::info(kModule, "Starting RAG pipeline for meeting_id: {} (question of {} bytes)",
                  meeting_id, question.size());
    // A missing setting fails before any search is run.
    if (!setting) co_return fail(Kind::NoProviderConfigured);
    logging::info(kModule, "Using LLM provider: {}", setting->provider);
    search::SearchConfig config;
    // Asks the search for ten chunks; whatever it returns all goes into the prompt and the
    // answer's sources.
    config.top_k = 10;
    auto found = co_await search::search_meeting(pool, meeting_id, question, config);
    if (!found) co_return fail(Kind::SearchError, found.error());
    if (found->empty()) {
        logging::warn(kModule, "No relevant chunks found for meeting_id: {}", meeting_id);
        co_return fail(Kind::NoRelevantChunks);
    }
    logging::info(kModule, "Found {} relevant chunks (scores: {:.3f} to {:.3f})", found->size(),
                  found->front().score, found->back().score);
    std::string system_prompt = co_await commands::get_rag_system_prompt(pool);
    auto reply =
        co_await call_llm(*setting, std::move(system_prompt), build_prompt(*found, question));
    if (!reply) co_return std::unexpected(reply.error());
    // A reply of only whitespace counts as empty; the log below reports the untrimmed reply's
    // size.
    std::string text = utils::trim(*reply);
    if (text.empty()) co_return fail(Kind::EmptyResponse);
    logging::info(kModule, "Successfully generated answer ({} chars) for meeting_id: {}",
                  reply->size(), meeting_id);
    Answer answer{std::move(text), {}};
    // Each search result becomes a source chunk in search order, matching the chunk numbering the
    // prompt used.
    for (const auto& r : *found) answer.source_chunks.push_back(search_result_to_source_chunk(r));
    co_return answer;
}

// Maps an error to a message for the user, logging the detail for request, database and search
// failures.
std::string ask_question_error(const PipelineError& e) {
    switch (e.kind) {
        case Kind::NoProviderConfigured:
            return "No LLM provider configured. Please configure a provider in settings.";
        case Kind::ApiKeyMissing:
            return "API key not configured for " + e.value +
                   ". Please add your API key in settings.";
        case Kind::RequestFailed:
            logging::error(kModule, "LLM API error: {}", e.value);
            // Request failures are sorted by substring in this order, so text holding both
            // "connect" and "401" reads as unavailability; the codes match status_line's "API
            // error 401 ..." form.
            if (e.value.find("connect") != std::string::npos)
                return "AI Assistant is not available. Please try again in a moment.";
            if (e.value.find("401") != std::string::npos ||
                e.value.find("403") != std::string::npos)
                return "API key is invalid or expired. Please check your settings.";
            if (e.value.find("429") != std::string::npos)
                return "Rate limit exceeded. Please try again in a moment.";
            return "Failed to communicate with LLM: " + e.value;
        case Kind::NoRelevantChunks:
            return "No relevant information found in this meeting for your question.";
        case Kind::DatabaseError:
            logging::error(kModule, "Database error: {}", e.value);
            return "Failed to access meeting data. Please try again.";
        case Kind::SearchError:
            logging::error(kModule, "Search error: {}", e.value);
            // A search message containing "no embedding" is read as a meeting that has not been
            // indexed.
            if (e.value.find("no embedding") != std::string::npos)
                return "This meeting hasn't been indexed yet. Please index it first.";
            return "Failed to search meeting content. Please try again.";
        case Kind::EmptyResponse:
            return "LLM returned an empty response. Please try again.";
        case Kind::UnsupportedProvider:
            return "Unsupported LLM provider: " + e.value +
                   ". Supported providers are: OpenAI, Anthropic, Tessalune, Groq, OpenRouter.";
    }
    return e.display();
}

}  // namespace rag::pipeline
