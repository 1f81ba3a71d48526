// The local summary of an hour-long meeting: a transcript of about 9,000 words through the local
// pipeline's own chunking, prompts and template (summary::processor) on a random-weight model of
// the Qwen2.5-3B dimensions in Q4_K_M, with the shared fixtures' reduced Qwen2 vocabulary padded
// to the full one (ml/bench/qwen_model.h) and the context of the application's engine (8,192
// positions). The transcript is made of whole-word tokens of that vocabulary, about a token a
// word as with the real one. Prints each model call's prompt and reply in tokens and seconds,
// and reports the whole summary's time.
// Random weights rarely pick the end of the reply, so every call runs to the pipeline's own reply
// limit (2,048 tokens): a real model ends most replies far sooner. Settings:
// MURNAVEL_SUMMARY_BENCH_THREADS (4), MURNAVEL_SUMMARY_BENCH_REPLY_TOKENS (a lower reply limit,
// to see the time with replies of a real model's length).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

#include "database/manager.h"
#include "database/startup.h"
#include "llm/tessalune_engine.h"
#include "ml/bench/qwen_model.h"
#include "ml/gguf/context.h"
#include "ml/gguf/generate.h"
#include "ml/gguf/gguf_file.h"
#include "ml/gguf/model.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "summary/processor.h"
#include "testing/test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kContext = 8192;  // as llm::build_gguf_chat_model makes it

size_t setting(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    const long value = text ? std::atol(text) : 0;
    return value > 0 ? static_cast<size_t>(value) : fallback;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The engine's chat on our GGUF engine as llm::build_gguf_chat_model's model runs it, with the
// time of the prompt (until the first reply token is known) and of the reply.
class TimedChatModel final : public llm::ChatModel {
public:
    struct Call {
        size_t prompt_tokens = 0, reply_tokens = 0;
        double prompt_seconds = 0, reply_seconds = 0;
        ml::gguf::Generation::Stop stop = ml::gguf::Generation::Stop::MaxTokens;
    };
    TimedChatModel(std::unique_ptr<ml::gguf::Model> model,
                   std::unique_ptr<ml::gguf::Context> context, size_t reply_cap)
        : m_model(std::move(model)), m_context(std::move(context)), m_reply_cap(reply_cap) {}

    Result<std::optional<std::string>> chat(std::span<const ml::gguf::ChatMessage> messages,
                                            const Options& options) override {
        auto prompt = m_model->chat_prompt(messages);
        if (!prompt) return std::unexpected(prompt.error());
        m_context->truncate(0);
        ml::gguf::GenerateParams params;
        params.max_new_tokens = std::min<size_t>(options.max_tokens, m_reply_cap);
        params.sampling.top_k = options.top_k;
        params.sampling.temperature = static_cast<float>(options.temperature.value_or(0.8));
        const auto start = Clock::now();
        std::optional<Clock::time_point> first;
        auto out = ml::gguf::generate(*m_context, *prompt, params, [&](std::string_view) {
            if (!first) first = Clock::now();
            return true;
        });
        if (!out) return std::unexpected(out.error());
        const auto end = Clock::now();
        Call call{prompt->size(), out->tokens.size(), 0, 0, out->stop};
        call.prompt_seconds = std::chrono::duration<double>(first.value_or(end) - start).count();
        call.reply_seconds = std::chrono::duration<double>(end - first.value_or(end)).count();
        std::printf(
            "  call %zu: prompt %5zu tokens %6.1f s (%5.0f tokens/s), reply %4zu tokens "
            "%6.1f s (%4.1f tokens/s)%s\n",
            m_calls.size() + 1, call.prompt_tokens, call.prompt_seconds,
            static_cast<double>(call.prompt_tokens) / std::max(call.prompt_seconds, 1e-9),
            call.reply_tokens, call.reply_seconds,
            static_cast<double>(call.reply_tokens) / std::max(call.reply_seconds, 1e-9),
            out->stop == ml::gguf::Generation::Stop::EndOfGeneration ? ", ended"
            : out->stop == ml::gguf::Generation::Stop::ContextFull   ? ", context full"
                                                                     : "");
        std::fflush(stdout);
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(call);
        }
        return std::optional<std::string>(std::move(out->text));
    }

    Result<std::optional<PromptSize>> measure(
        std::span<const ml::gguf::ChatMessage> messages) override {
        auto prompt = m_model->chat_prompt(messages);
        if (!prompt) return std::unexpected(prompt.error());
        return std::optional<PromptSize>(
            PromptSize{prompt->size(), m_model->hparams().n_ctx_train});
    }

    std::vector<Call> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::unique_ptr<ml::gguf::Model> m_model;
    std::unique_ptr<ml::gguf::Context> m_context;  // uses m_model: declared after it
    const size_t m_reply_cap;
    std::mutex m_mutex;
    std::vector<Call> m_calls;  // guarded by m_mutex
};

// The vocabulary's whole-word tokens: "Ġ" and three or more lower-case letters.
std::vector<std::string> vocabulary_words(const std::filesystem::path& file) {
    std::vector<std::string> words;
    auto gguf = ml::gguf::GgufFile::open(file);
    if (!gguf) return words;
    auto tokens = (*gguf)->get_array("tokenizer.ggml.tokens");
    if (!tokens || !*tokens) return words;
    for (const auto& token : **tokens) {
        const std::string& text = *token.as_string();
        if (!text.starts_with("\xC4\xA0") || text.size() < 5) continue;
        const std::string word = text.substr(2);
        if (std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            words.push_back(word);
    }
    return words;
}

// An hour of a three-person meeting: a line per turn, sentences of 6 to 17 words.
std::string meeting_transcript(const std::vector<std::string>& words, size_t n_words) {
    std::mt19937 rng(60);
    std::string text;
    size_t written = 0;
    for (size_t turn = 0; written < n_words; ++turn) {
        text += "Speaker " + std::to_string(turn % 3 + 1) + ":";
        const size_t sentences = 1 + rng() % 3;
        for (size_t s = 0; s < sentences && written < n_words; ++s) {
            const size_t length = 6 + rng() % 12;
            for (size_t i = 0; i < length; ++i, ++written) {
                std::string word = words[rng() % words.size()];
                if (i == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                text += " " + word;
            }
            text += ".";
        }
        text += "\n";
    }
    return text;
}

void BM_LocalSummaryOfAnHour(benchmark::State& state) {
    const auto vocabulary = testing_support::fixtures_dir() / "gguf" / "tiny-qwen2-q4_k_m.gguf";
    if (!std::filesystem::exists(vocabulary))
        return state.SkipWithError("gguf fixtures not found (set MURNAVEL_FIXTURES_DIR)");
    const size_t threads = setting("MURNAVEL_SUMMARY_BENCH_THREADS", 4);
    const size_t reply_cap = setting("MURNAVEL_SUMMARY_BENCH_REPLY_TOKENS", 2048);
    auto model = ml::bench::qwen_model(
        {.mix = ml::bench::Mix::Q4_K_M, .context_length = kContext, .tokenizer_from = vocabulary});
    if (!model) return state.SkipWithError(model.error().c_str());
    auto context = ml::gguf::Context::create(**model, {.n_ctx = kContext, .n_threads = threads});
    if (!context) return state.SkipWithError(context.error().c_str());
    auto chat = std::make_shared<TimedChatModel>(std::move(*model), std::move(*context), reply_cap);

    testing_support::TempDir dir;
    auto manager = database::DatabaseManager::open((dir.path() / "db.sqlite").string(),
                                                   (dir.path() / "legacy.db").string());
    if (!manager) return state.SkipWithError(manager.error().c_str());
    if (auto seeded = database::seed_templates_if_needed(manager->pool()); !seeded)
        return state.SkipWithError(seeded.error().c_str());

    llm::Catalogue catalogue{llm::CatalogueSettings{"https://store.test"}};
    std::filesystem::create_directories(dir.path() / "models");
    std::ofstream(dir.path() / "models" / catalogue.ministral().filename) << "gguf";
    llm::EngineHooks hooks;
    hooks.gate = [](bool, std::string_view) -> Result<void> { return {}; };
    hooks.build = [chat](const std::string&, const std::string&,
                         const std::filesystem::path&) -> Result<std::shared_ptr<llm::ChatModel>> {
        return chat;
    };
    hooks.now = [] { return uint64_t{1'000}; };
    hooks.models_dir = [&dir] {
        return std::optional<std::filesystem::path>(dir.path() / "models");
    };
    llm::TessaluneEngine engine(catalogue, hooks);
    preferences::set_language_preference_cache("en");

    const auto words = vocabulary_words(vocabulary);
    if (words.size() < 50) return state.SkipWithError("too few whole-word tokens");
    summary::processor::SummaryInput input;
    input.transcript = meeting_transcript(words, 9000);
    input.token_threshold = 4000;  // what the service gives the local engine
    input.meeting_id = "meeting-hour";
    std::printf(
        "transcript: 9000 words, %zu characters, %llu estimated tokens; %zu threads, "
        "replies up to %zu tokens\n",
        input.transcript.size(),
        static_cast<unsigned long long>(summary::processor::estimate_tokens(input.transcript)),
        threads, std::min<size_t>(reply_cap, 2048));
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        summary::ModelClient client;
        client.engine = &engine;
        auto summary = runtime::block_on(summary::processor::generate_meeting_summary(
            client, {summary::llm_client::LLMProvider::TessaluneLLM, "", ""}, input,
            manager->pool()));
        total = seconds_since(start);
        if (!summary) return state.SkipWithError(summary.error().c_str());
        state.counters["chunks"] = static_cast<double>(summary->chunk_count);
    }
    double prompt = 0, reply = 0, prompt_tokens = 0, reply_tokens = 0;
    const auto calls = chat->calls();
    for (const auto& call : calls) {
        prompt += call.prompt_seconds;
        reply += call.reply_seconds;
        prompt_tokens += static_cast<double>(call.prompt_tokens);
        reply_tokens += static_cast<double>(call.reply_tokens);
    }
    state.counters["calls"] = static_cast<double>(calls.size());
    state.counters["total_s"] = total;
    state.counters["prompt_s"] = prompt;
    state.counters["reply_s"] = reply;
    state.counters["prompt_tokens"] = prompt_tokens;
    state.counters["reply_tokens"] = reply_tokens;
    state.counters["target_s"] = 300;
}

BENCHMARK(BM_LocalSummaryOfAnHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
