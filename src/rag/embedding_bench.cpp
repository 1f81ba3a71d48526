// Embedding speed on a random-weight model of BERT-base shape (12 layers, width 768, 12 heads,
// feed-forward 3072, vocabulary 30,528) built by the fixture script in set-up: a 230-token
// chunk and a 16-token question; and the scoring of 300 stored chunks against a question.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "database/models/meeting_chunk.h"
#include "local_ai/local_ai.h"
#include "rag/embeddings.h"
#include "rag/search.h"
#include "runtime/runtime.h"
#include "testing/python_fixture.h"
#include "testing/test_paths.h"

namespace rag {
namespace {

// Set up once: the cache folder with the model and a tokenizer whose every text word is one
// token ("budget"), so the texts below have exact token counts.
struct Engine {
    testing_support::TempDir cache;
    bool ready = false;
    Engine() {
        ::setenv("XDG_CACHE_HOME", cache.path().string().c_str(), 1);
        ::setenv("MURNAVEL_MODEL_HUB_URL", "http://127.0.0.1:9", 1);
        local_ai::set_cloud_route_active(false);
        const auto dir = cache.path() / "murnavel" / "nomic-embed-text-v1.5";
        std::filesystem::create_directories(dir);
        nlohmann::json vocab = nlohmann::json::object();
        for (const char* t : {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "search", "_", "document", ":",
                              "query", "budget"})
            vocab[t] = vocab.size();
        const nlohmann::json file = {
            {"normalizer", {{"type", "BertNormalizer"}}},
            {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
            {"post_processor",
             {{"type", "BertProcessing"}, {"sep", {"[SEP]", 3}}, {"cls", {"[CLS]", 2}}}},
            {"model", {{"type", "WordPiece"}, {"vocab", vocab}}}};
        std::ofstream(dir / "tokenizer.json") << file.dump();
        ready = testing_support::run_fixture_script(
            "tests/fixtures/rag/make_bert.py",
            testing_support::shell_quote(dir / "model.onnx") +
                " --vocab=30528 --width=768 --layers=12 --heads=12 --ffn=3072");
        if (ready) ready = runtime::block_on(embeddings::get_engine()).has_value();
        // One chunk first: the session's buffers grow to their size on the first run, once
        // per engine, so the figures below are those of the runs after it.
        std::string chunk = "budget";
        for (int i = 1; i < 224; ++i) chunk += " budget";
        if (ready)
            ready = runtime::block_on(embeddings::generate_single_embedding_onnx(
                                          chunk, std::string(embeddings::kDocumentPrefix)))
                        .has_value();
    }
};

Engine& engine() {
    static Engine e;
    return e;
}

std::string words(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? " budget" : "budget";
    return out;
}

void embed(benchmark::State& state, size_t tokens, std::string_view prefix) {
    if (!engine().ready) {
        state.SkipWithError("the model could not be built (python3 with onnx and numpy?)");
        return;
    }
    // The prefix is 4 tokens, [CLS] and [SEP] 2 more.
    const std::string text = words(tokens - 6);
    for (auto _ : state) {
        auto vector = runtime::block_on(
            embeddings::generate_single_embedding_onnx(text, std::string(prefix)));
        if (!vector) state.SkipWithError(vector.error().c_str());
        benchmark::DoNotOptimize(vector);
    }
}

void BM_EmbedChunk230Tokens(benchmark::State& state) {
    embed(state, 230, embeddings::kDocumentPrefix);
}
void BM_EmbedQuestion16Tokens(benchmark::State& state) {
    embed(state, 16, embeddings::kQueryPrefix);
}

void BM_Score300Chunks(benchmark::State& state) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    auto unit = [&] {
        std::vector<float> v(768);
        for (float& x : v) x = normal(rng);
        embeddings::normalize_embedding(v);
        return v;
    };
    const char* vocabulary[] = {"budget",  "review", "roadmap", "hiring", "launch",  "customer",
                                "revenue", "design", "policy",  "office", "quarter", "risk"};
    std::vector<database::models::MeetingChunk> chunks(300);
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::string text;
        while (text.size() < 900) text += std::string(vocabulary[rng() % 12]) + " and more. ";
        chunks[i].id = std::to_string(i);
        chunks[i].meeting_id = "m";
        chunks[i].chunk_index = static_cast<int64_t>(i);
        chunks[i].text_content = text;
        chunks[i].embedding = embeddings::serialize_embedding(unit());
    }
    const std::vector<float> query = unit();
    search::SearchConfig config;
    config.min_score = -1.0f;
    for (auto _ : state) {
        auto results =
            search::score_chunks(query, "What is the budget review risk?", chunks, config);
        benchmark::DoNotOptimize(results);
    }
}

BENCHMARK(BM_EmbedChunk230Tokens)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbedQuestion16Tokens)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Score300Chunks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rag
