#pragma once

// Test helpers of the rag module: a small tokenizer file and an embedding engine set up in a
// cache folder of its own with a model built by the fixture script. Tests only.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_ai/local_ai.h"
#include "ml/tokenizers/tokenizer.h"
#include "rag/embeddings.h"
#include "testing/python_fixture.h"
#include "testing/scoped_env.h"
#include "testing/test_paths.h"

namespace testing_support::rag {

using nlohmann::json;
namespace fs = std::filesystem;

// A small BERT-style tokenizer file: specials, punctuation, letters with continuations and a
// few words.
inline json tokenizer_file() {
    std::vector<std::string> tokens = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", ":",
                                       "_",     ".",     ",",     "?",     "'"};
    for (char c = 'a'; c <= 'z'; ++c) {
        tokens.emplace_back(1, c);
        tokens.push_back(std::string("##") + c);
    }
    for (const char* w : {"search", "document", "query", "budget", "review", "meeting", "the",
                          "team", "plan", "##s"})
        tokens.emplace_back(w);
    json vocab = json::object();
    for (const auto& t : tokens)
        if (!vocab.contains(t)) vocab[t] = vocab.size();
    return {{"added_tokens", json::array()},
            {"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}}},
            {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
            {"post_processor",
             {{"type", "BertProcessing"}, {"sep", {"[SEP]", 3}}, {"cls", {"[CLS]", 2}}}},
            {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"vocab", vocab}}}};
}

inline void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A cache folder of its own, a hub nobody answers, and no engine loaded.
struct EngineEnv {
    testing_support::TempDir cache;
    testing_support::ScopedEnv xdg{"XDG_CACHE_HOME", cache.path().string()};
    testing_support::ScopedEnv hub{"MURNAVEL_MODEL_HUB_URL", "http://127.0.0.1:9"};
    testing_support::ScopedEnv digests{"MURNAVEL_EMBEDDING_SHA256", std::nullopt};
    EngineEnv() {
        ::rag::embeddings::reset_engine_for_tests();
        local_ai::reset_for_tests();
        local_ai::set_cloud_route_active(false);
    }
    ~EngineEnv() {
        ::rag::embeddings::reset_engine_for_tests();
        local_ai::reset_for_tests();
    }
    fs::path dir() const { return cache.path() / "murnavel" / "nomic-embed-text-v1.5"; }

    // Writes the tokenizer and a model built by the fixture script; NumPy's hidden states for
    // `ids` go to the returned rows.
    // `topics` ({"token id": topic}) gives a retrieval model without layers.
    std::vector<std::vector<double>> install(int width, const std::vector<int64_t>& ids = {2, 3},
                                             const json& topics = nullptr,
                                             const json& tokenizer = tokenizer_file()) {
        write(dir() / "tokenizer.json", tokenizer.dump());
        testing_support::TempDir work;
        write(work.path() / "ids.json", json(ids).dump());
        std::string args = testing_support::shell_quote(dir() / "model.onnx") +
                           " --vocab=" + std::to_string(tokenizer["model"]["vocab"].size()) +
                           " --width=" + std::to_string(width) +
                           " --ids=" + testing_support::shell_quote(work.path() / "ids.json") +
                           " --expect=" + testing_support::shell_quote(work.path() / "expect.json");
        if (!topics.is_null()) {
            write(work.path() / "topics.json", topics.dump());
            args += " --topics=" + testing_support::shell_quote(work.path() / "topics.json");
        }
        EXPECT_TRUE(testing_support::run_fixture_script("tests/fixtures/rag/make_bert.py", args));
        return json::parse(read(work.path() / "expect.json"))
            .get<std::vector<std::vector<double>>>();
    }
};

inline std::vector<int64_t> ids_of(const std::string& text) {
    auto tokenizer = ml::tokenizers::Tokenizer::from_json(tokenizer_file().dump());
    return tokenizer->encode(text).ids;
}

}  // namespace testing_support::rag
