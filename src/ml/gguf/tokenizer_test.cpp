#include "ml/gguf/tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "ml/gguf/gguf_file.h"
#include "testing/test_paths.h"

namespace ml::gguf {
namespace {

std::filesystem::path gguf_dir() {
    return testing_support::fixtures_dir() / "gguf";
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(separator, pos)) != std::string::npos;
         pos = hit + separator.size())
        parts.push_back(text.substr(pos, hit - pos));
    return parts;  // the empty piece after the last separator is dropped
}

std::unique_ptr<Tokenizer> load(const std::filesystem::path& path) {
    auto file = GgufFile::open(path);
    EXPECT_TRUE(file) << file.error();
    if (!file) return nullptr;
    auto tokenizer = Tokenizer::from_gguf(**file);
    EXPECT_TRUE(tokenizer) << tokenizer.error();
    return tokenizer ? std::move(*tokenizer) : nullptr;
}

// Every upstream and reduced vocabulary with its test vectors (add_special and parse_special off).
TEST(Tokenizer, VocabularyVectorsMatchExactly) {
    if (!std::filesystem::exists(gguf_dir() / "vocab"))
        GTEST_SKIP() << "fixtures absent: " << gguf_dir();
    const std::vector<std::string> files{"ggml-vocab-gpt-2",     "ggml-vocab-llama-spm",
                                         "ggml-vocab-phi-3",     "ggml-vocab-deepseek-coder",
                                         "ggml-vocab-mpt",       "ggml-vocab-refact",
                                         "ggml-vocab-starcoder", "tiny-spm-llama",
                                         "tiny-bpe-qwen2",       "tiny-bpe-tekken"};
    for (const auto& name : files) {
        SCOPED_TRACE(name);
        auto base = gguf_dir() / "vocab" / (name + ".gguf");
        auto tokenizer = load(base);
        ASSERT_TRUE(tokenizer);
        auto inputs = split(read_text(base.string() + ".inp"), "\n__ggml_vocab_test__\n");
        auto outputs = split(read_text(base.string() + ".out"), "\n");
        ASSERT_EQ(inputs.size(), outputs.size());
        ASSERT_GE(inputs.size(), 46u);
        int failures = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::string got;
            for (TokenId id : tokenizer->tokenize(inputs[i])) got += " " + std::to_string(id);
            if (got != outputs[i] && failures++ < 5)
                ADD_FAILURE() << "case " << i << " '" << inputs[i] << "'\n got:" << got
                              << "\nwant:" << outputs[i];
        }
        EXPECT_EQ(failures, 0);
    }
}

// The models' own vocabularies in all four modes, and detokenisation back to the text.
TEST(Tokenizer, ModelVocabulariesInEveryMode) {
    for (const char* model : {"tiny-llama-f32", "tiny-qwen2-f32"}) {
        SCOPED_TRACE(model);
        auto path = gguf_dir() / (std::string(model) + ".gguf");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
        auto tokenizer = load(path);
        ASSERT_TRUE(tokenizer);
        auto expected =
            nlohmann::json::parse(read_text(gguf_dir() / (std::string(model) + ".tokens.json")));
        std::vector<TokenId> eog = tokenizer->end_of_generation();
        std::sort(eog.begin(), eog.end());
        const std::vector<TokenId> want_eog = std::string(model) == "tiny-llama-f32"
                                                  ? std::vector<TokenId>{2}
                                                  : std::vector<TokenId>{2045, 2047};
        EXPECT_EQ(eog, want_eog);
        for (const auto& c : expected["cases"]) {
            const std::string text = c["text"];
            SCOPED_TRACE(text);
            EXPECT_EQ(tokenizer->tokenize(text), c["plain"].get<std::vector<TokenId>>());
            EXPECT_EQ(tokenizer->tokenize(text, {.add_special = true}),
                      c["add_special"].get<std::vector<TokenId>>());
            EXPECT_EQ(tokenizer->tokenize(text, {.parse_special = true}),
                      c["parse_special"].get<std::vector<TokenId>>());
            EXPECT_EQ(tokenizer->tokenize(text, {.add_special = true, .parse_special = true}),
                      c["add_special_parse_special"].get<std::vector<TokenId>>());
            auto plain = c["plain"].get<std::vector<TokenId>>();
            EXPECT_EQ(tokenizer->detokenize(plain), c["detokenize_plain"].get<std::string>());
        }
    }
}

TEST(Tokenizer, InvalidUtf8AndUnknownPreTokenizer) {
    auto path = gguf_dir() / "vocab" / "tiny-bpe-qwen2.gguf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
    auto tokenizer = load(path);
    ASSERT_TRUE(tokenizer);
    // Stray continuation and truncated lead bytes still round-trip byte for byte.
    const std::string text = "ok \x80\xff and \xe6\x97";
    EXPECT_EQ(tokenizer->detokenize(tokenizer->tokenize(text)), text);
    EXPECT_EQ(PreTokenizer::create("no-such").error(), "pre-tokenizer: unknown type 'no-such'");
}

}  // namespace
}  // namespace ml::gguf
