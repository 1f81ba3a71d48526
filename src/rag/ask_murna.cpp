#include "rag/ask_murna.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "database/repositories/user_preferences.h"
#include "json/record_reader.h"
#include "logging/log.h"
#include "preferences/language_preference.h"
#include "prompts/prompt_cache.h"
#include "rag/chunking.h"
#include "rag/system_prompt.h"
#include "runtime/runtime.h"
#include "summary/model_call.h"
#include "translation/checks.h"
#include "translation/layer.h"
#include "utils/text.h"

namespace json {
template <>
struct Decoder<rag::ask_murna::ConversationMessage> {
    static Result<rag::ask_murna::ConversationMessage> decode(const nlohmann::json& value) {
        using M = rag::ask_murna::ConversationMessage;
        static const auto reader = RecordReader<M>("ConversationMessage")
                                       .field("role", &M::role)
                                       .field("content", &M::content);
        return reader.read(value);
    }
};
}  // namespace json

namespace rag::ask_murna {
namespace {

constexpr std::string_view kModule = "rag::ask_murna";
using intent::Confidence;
using intent::Intent;
using intent::IntentClassification;
using nlohmann::ordered_json;

constexpr std::string_view kNotesSuffix =
    "\n\nReturn the COMPLETE modified notes in markdown. Do NOT wrap your response in code fences "
    "or backticks \xe2\x80\x94 output the markdown directly.";

struct TokenBudget {
    size_t notes = 0;
    size_t context = 0;
    size_t history = 0;
};

TokenBudget budget_for(Intent i) {
    switch (i) {
        case Intent::Question:
            return {0, 3000, 1500};
        case Intent::NotesModification:
            return {2500, 1500, 500};
        case Intent::Task:
            return {1500, 1500, 1500};
        default:
            return {};
    }
}

std::string_view response_type(Intent i) {
    switch (i) {
        case Intent::Question:
            return "question";
        case Intent::NotesModification:
            return "notes_modification";
        case Intent::Task:
            return "task";
        case Intent::Undo:
            return "undo";
        case Intent::Clarify:
            return "clarify";
    }
    return "clarify";
}

search::SearchConfig search_config(const TokenBudget& budget) {
    search::SearchConfig config;
    config.top_k = std::max<size_t>(3, budget.context / 225);
    return config;
}

std::vector<ClarifyOption> clarify_options(std::string_view language) {
    std::vector<ClarifyOption> out;
    for (const char* i : {"question", "notes_modification", "task"})
        out.push_back({std::string(translation::clarify_label(language, i)), i});
    return out;
}

AskMurnaResponse base(const IntentClassification& c, std::string content) {
    AskMurnaResponse r;
    r.content = std::move(content);
    r.response_type = std::string(response_type(c.intent));
    r.confidence = std::string(confidence_str(c.confidence));
    r.matched_rules = c.matched_rules;
    return r;
}

std::vector<pipeline::SourceChunk> sources(const std::vector<search::SearchResult>& results) {
    std::vector<pipeline::SourceChunk> out;
    for (const auto& r : results) out.push_back(pipeline::search_result_to_source_chunk(r));
    return out;
}

runtime::Task<Result<std::string>> ask_model(const database::models::Setting& setting,
                                             std::string system_prompt, std::string user_prompt) {
    auto reply =
        co_await pipeline::call_llm(setting, std::move(system_prompt), std::move(user_prompt));
    if (!reply) co_return error(format_pipeline_error(reply.error()));
    co_return std::move(*reply);
}

bool same_language(std::string_view a, std::string_view b) {
    auto usable = [](std::string_view c) {
        return c.size() >= 2 &&
               !(c.size() > 2 && (static_cast<unsigned char>(c[2]) & 0xC0) == 0x80);
    };
    if (!usable(a) || !usable(b)) return false;
    for (size_t i = 0; i < 2; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

runtime::Task<Result<AskMurnaResponse>> handle_question(const database::Pool& pool,
                                                        const database::models::Setting& setting,
                                                        const AskMurnaRequest& request,
                                                        const IntentClassification& c,
                                                        TokenBudget budget) {
    auto found = co_await search::search_meeting(pool, request.meeting_id, request.message,
                                                 search_config(budget));
    const auto results = CO_TRY(std::move(found));
    if (results.empty())
        co_return base(c,
                       "I couldn't find relevant information in the transcript for that question.");
    const std::string context =
        truncate_to_tokens(format_chunks_for_prompt(results), budget.context);
    const std::string history =
        format_conversation_history(request.conversation_history, budget.history);
    std::string prompt =
        "Context from meeting transcript:\n" + context + "\n\nQuestion: " + request.message;
    if (!history.empty()) prompt = "Previous conversation:\n" + history + "\n\n" + prompt;
    std::string system_prompt = co_await commands::get_rag_system_prompt(pool);
    auto reply = co_await ask_model(setting, std::move(system_prompt), std::move(prompt));
    AskMurnaResponse r = base(c, utils::trim(CO_TRY(std::move(reply))));
    r.source_chunks = sources(results);
    co_return r;
}

runtime::Task<Result<AskMurnaResponse>> handle_notes(const database::Pool& pool,
                                                     const database::models::Setting& setting,
                                                     const AskMurnaRequest& request,
                                                     const IntentClassification& c,
                                                     TokenBudget budget) {
    const bool full = std::find(c.matched_rules.begin(), c.matched_rules.end(),
                                "full_rewrite_with_existing_notes") != c.matched_rules.end();
    auto read = [&pool, id = request.meeting_id] {
        return chunking::fetch_transcript_text(pool, id);
    };
    auto transcript = co_await runtime::spawn_blocking(std::move(read));
    const std::string text = CO_TRY(std::move(transcript));
    std::string context;
    if (text.size() < 4800 || full) {
        context = truncate_to_tokens(text, budget.context);
    } else {
        auto found = co_await search::search_meeting(pool, request.meeting_id, request.message,
                                                     search_config(budget));
        context =
            truncate_to_tokens(format_chunks_for_prompt(CO_TRY(std::move(found))), budget.context);
    }
    const std::string notes = truncate_to_tokens(request.current_notes_markdown, budget.notes);
    const std::string history =
        format_conversation_history(request.conversation_history, budget.history);
    std::string prompt = "<notes_to_edit>\n" + notes + "\n</notes_to_edit>\n\n<transcript>\n" +
                         context + "\n</transcript>\n\n<request>\n" + request.message +
                         "\n</request>";
    if (!history.empty())
        prompt = "<conversation_context>\n" + history + "\n</conversation_context>\n\n" + prompt;
    prompt += kNotesSuffix;
    std::string system_prompt = prompts::get(
        full ? prompts::PromptKey::AskMurnaNotesRewrite : prompts::PromptKey::AskMurnaNotesEdit,
        "en");
    auto reply = co_await ask_model(setting, std::move(system_prompt), std::move(prompt));
    AskMurnaResponse r = base(c, full ? "I've rewritten the notes based on the transcript."
                                      : "I've updated the notes based on your request.");
    r.modified_notes = strip_code_fences(CO_TRY(std::move(reply)));
    r.is_full_rewrite = full;
    co_return r;
}

runtime::Task<Result<AskMurnaResponse>> handle_task(const database::Pool& pool,
                                                    const database::models::Setting& setting,
                                                    const AskMurnaRequest& request,
                                                    const IntentClassification& c,
                                                    TokenBudget budget) {
    auto found = co_await search::search_meeting(pool, request.meeting_id, request.message,
                                                 search_config(budget));
    const auto results = CO_TRY(std::move(found));
    const std::string excerpts =
        truncate_to_tokens(format_chunks_for_prompt(results), budget.context);
    const std::string notes = truncate_to_tokens(request.current_notes_markdown, budget.notes);
    const std::string history =
        format_conversation_history(request.conversation_history, budget.history);
    std::string prompt = "Meeting notes:\n" + notes + "\n\nRelevant transcript excerpts:\n" +
                         excerpts + "\n\nTask: " + request.message;
    if (!history.empty()) prompt = "Previous conversation:\n" + history + "\n\n" + prompt;
    std::string system_prompt = prompts::get(prompts::PromptKey::AskMurnaTaskCompletion, "en");
    auto reply = co_await ask_model(setting, std::move(system_prompt), std::move(prompt));
    AskMurnaResponse r = base(c, utils::trim(CO_TRY(std::move(reply))));
    r.source_chunks = sources(results);
    co_return r;
}

Result<AskMurnaResponse> handle_undo(const database::Pool& pool, const AskMurnaRequest& request,
                                     IntentClassification c) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        "SELECT content, revision FROM summary_revisions WHERE meeting_id = ?1 AND reason IN "
        "('pre_chat_modification', 'pre_regeneration') ORDER BY created_at DESC LIMIT 1"));
    TRY(statement.bind_all(request.meeting_id));
    auto row = TRY(statement.fetch_optional([](const database::Row& r) -> Result<std::string> {
        TRY(r.get<int64_t>("revision"));
        return r.get<std::string>("content");
    }));
    c.confidence = Confidence::High;
    if (!row) return base(c, "There's no previous version to revert to.");
    const auto parsed = nlohmann::json::parse(*row, nullptr, false);
    if (parsed.is_discarded()) return error("Failed to parse revision content: not valid JSON");
    AskMurnaResponse r = base(
        c, "I've found the previous version of the notes. You can preview and apply it below.");
    r.modified_notes =
        parsed.is_object() && parsed.contains("markdown") && parsed["markdown"].is_string()
            ? parsed["markdown"].get<std::string>()
            : std::string();
    return r;
}

runtime::Task<void> translate_response(AskMurnaResponse& response, const std::string& app_lang,
                                       const std::optional<std::string>& message_lang,
                                       const database::models::Setting& setting) {
    auto provider =
        summary::llm_client::provider_from_str(utils::to_lower_unicode(setting.provider));
    if (!provider) {
        logging::warn(
            kModule, "[Translation] could not derive translation args from settings: {} — skipping",
            provider.error());
        co_return;
    }
    using summary::llm_client::LLMProvider;
    std::optional<std::string> key = std::string();
    const char* missing = nullptr;
    switch (*provider) {
        case LLMProvider::OpenAI:
            key = setting.openaiApiKey;
            missing = "OpenAI API key missing";
            break;
        case LLMProvider::Claude:
            key = setting.anthropicApiKey;
            missing = "Anthropic API key missing";
            break;
        case LLMProvider::Groq:
            key = setting.groqApiKey;
            missing = "Groq API key missing";
            break;
        case LLMProvider::OpenRouter:
            key = setting.openRouterApiKey;
            missing = "OpenRouter API key missing";
            break;
        case LLMProvider::TessaluneLLM:
            break;
    }
    if (!key) {
        logging::warn(
            kModule, "[Translation] could not derive translation args from settings: {} — skipping",
            missing);
        co_return;
    }
    summary::ModelClient client;
    client.options.timeout = std::chrono::seconds(90);
    const summary::ModelSettings args{*provider, setting.model, *key};
    for (int field = 0; field < 2; ++field) {
        std::string* text = field == 0
                                ? &response.content
                                : (response.modified_notes ? &*response.modified_notes : nullptr);
        if (!text) continue;
        const char* name = field == 0 ? "content" : "modified_notes";
        const auto response_lang = translation::detect_majority_lang(*text);
        const auto d = resolve_response_disposition(message_lang, response_lang, app_lang);
        if (d.kind == Disposition::Passthrough) {
            logging::info(kModule, "[Translation] passthrough — {} (dm={}, dr={}, app={})", name,
                          message_lang.value_or("none"), response_lang.value_or("none"), app_lang);
            continue;
        }
        const std::string target = d.kind == Disposition::Normalize ? app_lang : d.language;
        auto translated =
            field == 0 ? co_await translation::translate_chat_to(client, args, *text, target)
                       : co_await translation::translate_markdown_to(client, args, *text, target);
        if (!translated) {
            if (d.kind == Disposition::Normalize)
                logging::warn(kModule, "[Translation] {} normalize failed: {} — keeping original",
                              name, translated.error());
            else
                logging::warn(kModule, "[Translation] {} mirror({}) failed: {} — keeping original",
                              name, target, translated.error());
            continue;
        }
        *text = std::move(*translated);
    }
}

}  // namespace

Result<AskMurnaRequest> read_request(const nlohmann::json& value) {
    static const auto reader =
        json::RecordReader<AskMurnaRequest>("AskMurnaRequest")
            .field("meetingId", &AskMurnaRequest::meeting_id)
            .field("message", &AskMurnaRequest::message)
            .field("conversationHistory", &AskMurnaRequest::conversation_history)
            .field("currentNotesMarkdown", &AskMurnaRequest::current_notes_markdown)
            .optional("forcedIntent", &AskMurnaRequest::forced_intent)
            .optional("lastAssistantResponseType", &AskMurnaRequest::last_assistant_response_type);
    return reader.read(value);
}

ordered_json to_json(const AskMurnaResponse& r) {
    ordered_json chunks = ordered_json::array();
    for (const auto& c : r.source_chunks) chunks.push_back(pipeline::to_json(c));
    ordered_json options = nullptr;
    if (r.clarify_options) {
        options = ordered_json::array();
        for (const auto& o : *r.clarify_options)
            options.push_back({{"label", o.label}, {"intent", o.intent}});
    }
    return {{"content", r.content},
            {"responseType", r.response_type},
            {"confidence", r.confidence},
            {"modifiedNotes",
             r.modified_notes ? ordered_json(*r.modified_notes) : ordered_json(nullptr)},
            {"isFullRewrite", r.is_full_rewrite},
            {"clarifyOptions", std::move(options)},
            {"sourceChunks", std::move(chunks)},
            {"matchedRules", r.matched_rules}};
}

runtime::Task<Result<AskMurnaResponse>> ask_murna_job(
    const database::Pool& pool, std::optional<database::models::Setting> setting,
    AskMurnaRequest request) {
    logging::info(kModule, "ask_murna called for meeting_id: {} (message of {} bytes)",
                  request.meeting_id, request.message.size());
    if (!setting)
        co_return error("No LLM provider configured. Please configure a provider in settings.");
    IntentClassification c;
    if (request.forced_intent) {
        const std::string& f = *request.forced_intent;
        c.intent = f == "question"             ? Intent::Question
                   : f == "notes_modification" ? Intent::NotesModification
                   : f == "task"               ? Intent::Task
                   : f == "undo"               ? Intent::Undo
                                               : Intent::Clarify;
        c.confidence = Confidence::High;
        c.matched_rules = {"forced_intent"};
    } else {
        c = intent::classify_intent(request.message,
                                    !utils::is_blank(request.current_notes_markdown));
        c = intent::refine_intent_with_context(c, request.message,
                                               request.last_assistant_response_type);
    }
    std::string rules;
    for (const auto& r : c.matched_rules) rules += (rules.empty() ? "" : ", ") + r;
    logging::info(kModule, "Intent classified: {} ({}) — rules: [{}]",
                  intent::intent_name(c.intent), intent::confidence_name(c.confidence), rules);
    std::string app_lang = preferences::get_language_preference_internal();
    if (app_lang.empty()) app_lang = "en";
    auto enabled = [&pool] { return database::repositories::translation_layer::get_enabled(pool); };
    const bool translate = co_await runtime::spawn_blocking(std::move(enabled));
    const auto message_lang = translation::detect_majority_lang(request.message);

    Result<AskMurnaResponse> response;
    if (c.intent == Intent::Clarify) {
        const bool low = c.confidence == Confidence::Low;
        AskMurnaResponse r =
            base(c, low ? "I'm not sure what you'd like me to do. Please choose:"
                        : "Could you be more specific about what you'd like me to do?");
        r.clarify_options = clarify_options(app_lang);
        response = std::move(r);
    } else {
        const TokenBudget budget = budget_for(c.intent);
        switch (c.intent) {
            case Intent::Question:
                response = co_await handle_question(pool, *setting, request, c, budget);
                break;
            case Intent::NotesModification:
                response = co_await handle_notes(pool, *setting, request, c, budget);
                break;
            case Intent::Task:
                response = co_await handle_task(pool, *setting, request, c, budget);
                break;
            default: {
                auto undo = [&pool, &request, c] { return handle_undo(pool, request, c); };
                response = co_await runtime::spawn_blocking(std::move(undo));
            }
        }
    }
    if (!response) co_return response;
    if (translate) co_await translate_response(*response, app_lang, message_lang, *setting);
    co_return response;
}

std::string truncate_to_tokens(std::string_view text, size_t tokens) {
    const size_t limit = tokens * 4;
    if (text.size() <= limit) return std::string(text);
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string_view kept = text.substr(0, cut);
    if (const size_t stop = kept.rfind(". "); stop != std::string_view::npos)
        kept = kept.substr(0, stop + 1);
    return std::string(kept) + "...";
}

std::string format_chunks_for_prompt(const std::vector<search::SearchResult>& results) {
    std::string out;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += "[Excerpt " + std::to_string(i + 1) + "]: " + results[i].chunk.text_content;
    }
    return out;
}

std::string format_conversation_history(const std::vector<ConversationMessage>& messages,
                                        size_t tokens) {
    std::vector<std::string> kept;
    size_t sum = 0;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        std::string line = it->role + ": " + it->content;
        const size_t cost = line.size() / 4;
        if (sum + cost > tokens) break;
        sum += cost;
        kept.push_back(std::move(line));
    }
    std::string out;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!out.empty()) out += '\n';
        out += *it;
    }
    return out;
}

std::string strip_code_fences(std::string_view input) {
    const std::string t = utils::trim(input);
    std::string_view rest = t;
    if (!rest.starts_with("```")) return t;
    rest.remove_prefix(3);
    if (rest.starts_with("markdown"))
        rest.remove_prefix(8);
    else if (rest.starts_with("md"))
        rest.remove_prefix(2);
    if (rest.starts_with('\n')) rest.remove_prefix(1);
    if (rest.size() >= 3 && rest.ends_with("```"))
        return utils::trim(rest.substr(0, rest.size() - 3));
    return t;
}

std::string_view confidence_str(Confidence confidence) {
    switch (confidence) {
        case Confidence::High:
            return "high";
        case Confidence::Medium:
            return "medium";
        case Confidence::Low:
            return "low";
    }
    return "low";
}

std::string format_pipeline_error(const pipeline::PipelineError& e) {
    using Kind = pipeline::PipelineError::Kind;
    switch (e.kind) {
        case Kind::NoProviderConfigured:
            return "No LLM provider configured. Please configure a provider in settings.";
        case Kind::ApiKeyMissing:
            return "API key not configured for " + e.value +
                   ". Please add your API key in settings.";
        case Kind::RequestFailed:
            logging::error(kModule, "LLM API error in ask_murna: {}", e.value);
            if (e.value.find("connect") != std::string::npos ||
                e.value.find("Ollama") != std::string::npos)
                return "Ollama server is not running. Please start Ollama first.";
            if (e.value.find("401") != std::string::npos ||
                e.value.find("403") != std::string::npos)
                return "API key is invalid or expired. Please check your settings.";
            if (e.value.find("429") != std::string::npos)
                return "Rate limit exceeded. Please try again in a moment.";
            return "Failed to communicate with LLM: " + e.value;
        case Kind::EmptyResponse:
            return "LLM returned an empty response. Please try again.";
        case Kind::UnsupportedProvider:
            return "Unsupported LLM provider: " + e.value +
                   ". Supported: OpenAI, Anthropic, Ollama, Groq, OpenRouter.";
        default:
            return "An error occurred: " + e.display();
    }
}

ResponseDisposition resolve_response_disposition(const std::optional<std::string>& m,
                                                 const std::optional<std::string>& r,
                                                 std::string_view a) {
    if (m) {
        const bool r_is_m = r && same_language(*r, *m);
        if (same_language(*m, a))
            return {r_is_m ? Disposition::Passthrough : Disposition::Normalize, ""};
        if (r_is_m) return {Disposition::Passthrough, ""};
        return {Disposition::Mirror, *m};
    }
    if (r && same_language(*r, a)) return {Disposition::Normalize, ""};
    return {Disposition::Passthrough, ""};
}

}  // namespace rag::ask_murna
