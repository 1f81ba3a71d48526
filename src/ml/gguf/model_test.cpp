// The transformer against the reference engine's outputs for the tiny fixture models.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ml/gguf/context.h"
#include "ml/gguf/generate.h"
#include "ml/gguf/gguf_writer.h"
#include "ml/gguf/model.h"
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

// Reinterprets the file as floats in the machine's own byte order. Any trailing bytes short of
// four are dropped.
std::vector<float> read_floats(const std::filesystem::path& path) {
    std::string bytes = read_text(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Tolerances per weight type, from the fixtures' measured deviations.
struct Tolerance {
    // `max_abs` bounds the largest element difference and `rms` bounds the root-mean-square
    // difference. `cosine` is the least cosine similarity allowed, and `delta` is the margin by
    // which the reference's top token may trail our best logit.
    double max_abs, rms, cosine, delta;
    bool free_running;  // greedy ids must match exactly
};

struct ModelCase {
    const char* name;
    Tolerance tolerance;
};

// The float models run free with a `delta` of 0. Each call site raises that to at least 1e-4. The
// quantised models cannot be expected to pick the same greedy ids, so they are checked
// teacher-forced within their `delta`.
const ModelCase kModels[] = {
    {"tiny-llama-f32", {1e-4, 1e-4, 0.99999, 0, true}},
    {"tiny-qwen2-f32", {1e-4, 1e-4, 0.99999, 0, true}},
    {"tiny-qwen2-f16", {1e-2, 1e-2, 0.9999, 0, true}},
    {"tiny-llama-q8_0", {0.25, 0.05, 0.999, 0.2, false}},
    {"tiny-qwen2-q8_0", {0.25, 0.05, 0.999, 0.2, false}},
    {"tiny-llama-q6_k", {0.4, 0.08, 0.998, 0.3, false}},
    {"tiny-qwen2-q6_k", {0.4, 0.08, 0.998, 0.3, false}},
    {"tiny-llama-q4_k_m", {0.5, 0.12, 0.997, 0.3, false}},
    {"tiny-qwen2-q4_k_m", {0.5, 0.12, 0.997, 0.3, false}},
};

// Compares two logit vectors four ways. It checks the largest difference and the RMS difference,
// the cosine of their angle accumulated in double, and that the reference's argmax scores within
// `delta` of our argmax. The last check fails a model whose logits are close overall but rank the
// winner differently.
void expect_close(std::span<const float> got, std::span<const float> want, const Tolerance& tol,
                  double delta) {
    ASSERT_EQ(got.size(), want.size());
    double max_abs = 0, sq = 0, dot = 0, ng = 0, nw = 0;
    size_t want_top = 0, got_top = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const double d = double(got[i]) - want[i];
        max_abs = std::max(max_abs, std::fabs(d));
        sq += d * d;
        dot += double(got[i]) * want[i];
        ng += double(got[i]) * got[i];
        nw += double(want[i]) * want[i];
        // The strict comparison keeps the first index among equal maxima, for both vectors.
        if (want[i] > want[want_top]) want_top = i;
        if (got[i] > got[got_top]) got_top = i;
    }
    EXPECT_LE(max_abs, tol.max_abs);
    EXPECT_LE(std::sqrt(sq / got.size()), tol.rms);
    EXPECT_GE(dot / std::sqrt(ng * nw), tol.cosine);
    // The reference's top id must score within delta of our best.
    EXPECT_GE(got[want_top], got[got_top] - delta)
        << "reference top " << want_top << ", ours " << got_top;
}

class ModelFixtures : public ::testing::Test {
protected:
    // Every test of the suite is skipped when the fixture directory has not been generated.
    void SetUp() override {
        if (!std::filesystem::exists(gguf_dir() / "tiny-llama-f32.gguf"))
            GTEST_SKIP() << "fixtures absent: " << gguf_dir();
    }
};

TEST_F(ModelFixtures, PromptLogitsAtEveryPositionInOneBatchAndTokenByToken) {
    for (const auto& c : kModels) {
        SCOPED_TRACE(c.name);
        auto model = Model::load(gguf_dir() / (std::string(c.name) + ".gguf"));
        ASSERT_TRUE(model) << model.error();
        auto greedy =
            nlohmann::json::parse(read_text(gguf_dir() / (std::string(c.name) + ".greedy.json")));
        const auto prompt = greedy["prompt_ids"].get<std::vector<TokenId>>();
        // The tokenizer, given the prompt text with special tokens added, must reproduce the
        // reference's prompt ids. Otherwise a logit mismatch could come from tokenization rather
        // than from the transformer.
        EXPECT_EQ((*model)->tokenizer().tokenize(greedy["prompt_text"].get<std::string>(),
                                                 {.add_special = true}),
                  prompt);
        // The reference logits after the last prompt token: one row of `n_vocab` floats.
        const auto last = read_floats(gguf_dir() / (std::string(c.name) + ".logits.f32"));
        const size_t n_vocab = (*model)->hparams().n_vocab;

        // One batch: the fixture prompts (17 and 20 tokens) reach the BLAS matrix products.
        auto context =
            Context::create(**model, {.n_ctx = 256, .n_threads = 4, .kv_type = KvType::F32});
        ASSERT_TRUE(context) << context.error();
        // With `true`, the logits of every prompt position stay readable, and the loop below reads
        // them through `logits_at`.
        ASSERT_TRUE((*context)->decode(prompt, true));
        expect_close((*context)->logits(), last, c.tolerance, std::max(c.tolerance.delta, 1e-4));
        const auto all_path = gguf_dir() / (std::string(c.name) + ".logits-all.f32");
        // The per-position reference is optional. Without it only the last position is compared.
        if (std::filesystem::exists(all_path)) {
            const auto all = read_floats(all_path);
            // The file must hold one row of `n_vocab` logits for each prompt token. Row i starts
            // at i * n_vocab.
            ASSERT_EQ(all.size(), prompt.size() * n_vocab);
            for (size_t i = 0; i < prompt.size(); ++i) {
                SCOPED_TRACE("position " + std::to_string(i));
                expect_close((*context)->logits_at(i), std::span(all).subspan(i * n_vocab, n_vocab),
                             c.tolerance, 1e-4);
            }
        }

        // A different thread count and one token per decode must reach the same last-position
        // logits as the single batch.
        auto stepwise =
            Context::create(**model, {.n_ctx = 256, .n_threads = 2, .kv_type = KvType::F32});
        ASSERT_TRUE(stepwise);
        for (TokenId t : prompt) ASSERT_TRUE((*stepwise)->decode(std::span(&t, 1)));
        expect_close((*stepwise)->logits(), last, c.tolerance, std::max(c.tolerance.delta, 1e-4));

        // With an F16 cache: 1e-2 for the F32 models, the type's own tolerance otherwise.
        SCOPED_TRACE("F16 key-value cache");
        const auto kv16 = read_floats(gguf_dir() / (std::string(c.name) + ".logits-kvf16.f32"));
        Tolerance tol16 = c.tolerance;
        // Rounding the cache to half precision adds error, so each bound is loosened to at least
        // the F16 level. A quantised model's looser bounds are kept as they are.
        tol16.max_abs = std::max(tol16.max_abs, 1e-2);
        tol16.rms = std::max(tol16.rms, 1e-2);
        tol16.cosine = std::min(tol16.cosine, 0.9999);
        auto half =
            Context::create(**model, {.n_ctx = 256, .n_threads = 3, .kv_type = KvType::F16});
        ASSERT_TRUE(half);
        // Without `true`, only the last position's logits are wanted.
        ASSERT_TRUE((*half)->decode(prompt));
        expect_close((*half)->logits(), kv16, tol16, std::max(c.tolerance.delta, 1e-2));
    }
}

TEST_F(ModelFixtures, BlasBatchMatchesTokenByToken) {
    // 40 tokens exceed the dot-kernel threshold; both paths must agree at every position.
    auto model = Model::load(gguf_dir() / "tiny-qwen2-q4_k_m.gguf");
    ASSERT_TRUE(model) << model.error();
    std::vector<TokenId> tokens;
    // Spread ids, all below 2000. For example, i = 0 gives 11 and i = 1 gives 108.
    for (int i = 0; i < 40; ++i) tokens.push_back(static_cast<TokenId>((i * 97 + 11) % 2000));
    const Tolerance tolerance{0.5, 0.12, 0.997, 0.3, false};
    auto single = Context::create(**model, {.n_ctx = 256, .n_threads = 3});
    ASSERT_TRUE(single);
    std::vector<std::vector<float>> stepwise;
    for (TokenId t : tokens) {
        ASSERT_TRUE((*single)->decode(std::span(&t, 1)));
        // Each step's logits are copied out before the next decode, to serve as the per-position
        // reference.
        stepwise.emplace_back((*single)->logits().begin(), (*single)->logits().end());
    }
    // Chunks of 32 and 8: the first through BLAS, the second through the dot kernels.
    auto batch = Context::create(**model, {.n_ctx = 256, .n_threads = 3, .n_batch = 32});
    ASSERT_TRUE(batch);
    ASSERT_TRUE((*batch)->decode(tokens, true));
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE("position " + std::to_string(i));
        expect_close((*batch)->logits_at(i), stepwise[i], tolerance, 0.3);
    }
    // Only the last token's logits: the chunks before it fill the cache alone.
    auto last_only = Context::create(**model, {.n_ctx = 256, .n_threads = 3, .n_batch = 16});
    ASSERT_TRUE(last_only);
    ASSERT_TRUE((*last_only)->decode(tokens));
    expect_close((*last_only)->logits(), stepwise.back(), tolerance, 0.3);
}

TEST_F(ModelFixtures, PromptLogitsIdenticalAtAnyThreadCount) {
    // Two chunks, the second continuing the cache the first filled, with F16 and F32 caches.
    auto model = Model::load(gguf_dir() / "tiny-qwen2-q4_k_m.gguf");
    ASSERT_TRUE(model) << model.error();
    std::vector<TokenId> tokens;
    // Forty-five tokens give chunks of 32 and 13, so the second chunk attends to a cache filled by
    // the first.
    for (int i = 0; i < 45; ++i) tokens.push_back(static_cast<TokenId>((i * 61 + 5) % 2000));
    for (KvType kv : {KvType::F16, KvType::F32}) {
        std::vector<float> first;
        for (size_t threads : {1, 3, 8}) {
            SCOPED_TRACE(::testing::Message()
                         << "threads " << threads << " f16 " << (kv == KvType::F16));
            auto context = Context::create(
                **model, {.n_ctx = 256, .n_threads = threads, .n_batch = 32, .kv_type = kv});
            ASSERT_TRUE(context);
            ASSERT_TRUE((*context)->decode(tokens, true));
            const auto& c = **context;
            std::vector<float> all;
            for (size_t i = 0; i < tokens.size(); ++i)
                all.insert(all.end(), c.logits_at(i).begin(), c.logits_at(i).end());
            // The first thread count's logits become the reference. Every later count must match
            // them exactly, not just within a tolerance.
            if (first.empty())
                first = all;
            else
                ASSERT_EQ(all, first);
        }
    }
}

// Token by token through the whole context, where one position's attention is cut into spans
// of the cache: the same logits at any thread count, and near one batch's.
TEST_F(ModelFixtures, StepwiseLogitsAcrossTheWholeContext) {
    auto model = Model::load(gguf_dir() / "tiny-qwen2-q4_k_m.gguf");
    ASSERT_TRUE(model) << model.error();
    // Runs the whole training context, so the later positions attend over a long cache.
    const size_t n_ctx = (*model)->hparams().n_ctx_train;
    std::vector<TokenId> tokens;
    // Ids follow (i * 37 + 11) % 2000. For example, i = 0 gives 11 and i = 1 gives 48.
    for (size_t i = 0; i < n_ctx; ++i) tokens.push_back(static_cast<TokenId>((i * 37 + 11) % 2000));
    for (KvType kv : {KvType::F16, KvType::F32}) {
        SCOPED_TRACE(::testing::Message() << "f16 " << (kv == KvType::F16));
        auto batch = Context::create(**model, {.n_ctx = n_ctx, .n_threads = 4, .kv_type = kv});
        ASSERT_TRUE(batch);
        ASSERT_TRUE((*batch)->decode(tokens, true));
        std::vector<std::vector<float>> first;
        for (size_t threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "threads " << threads);
            auto context =
                Context::create(**model, {.n_ctx = n_ctx, .n_threads = threads, .kv_type = kv});
            ASSERT_TRUE(context);
            for (size_t i = 0; i < tokens.size(); ++i) {
                ASSERT_TRUE((*context)->decode(std::span(&tokens[i], 1)));
                const auto logits = (*context)->logits();
                // At one thread, each step is recorded and held within 0.25 of the batch. At three
                // threads, each step must equal the one-thread logits element for element.
                if (threads == 1) {
                    first.emplace_back(logits.begin(), logits.end());
                    const auto want = (*batch)->logits_at(i);
                    // One token's products quantize their input (Q8_K), a batch's do not.
                    for (size_t v = 0; v < logits.size(); ++v)
                        ASSERT_NEAR(logits[v], want[v], 0.25) << "position " << i;
                } else {
                    ASSERT_TRUE(std::equal(logits.begin(), logits.end(), first[i].begin()))
                        << "position " << i;
                }
            }
        }
    }
}

TEST_F(ModelFixtures, GreedyContinuations) {
    for (const auto& c : kModels) {
        SCOPED_TRACE(c.name);
        auto model = Model::load(gguf_dir() / (std::string(c.name) + ".gguf"));
        ASSERT_TRUE(model) << model.error();
        auto greedy =
            nlohmann::json::parse(read_text(gguf_dir() / (std::string(c.name) + ".greedy.json")));
        const auto prompt = greedy["prompt_ids"].get<std::vector<TokenId>>();
        const auto reference = greedy["kv_f32"]["ids"].get<std::vector<TokenId>>();
        auto context =
            Context::create(**model, {.n_ctx = 256, .n_threads = 4, .kv_type = KvType::F32});
        ASSERT_TRUE(context);
        // Free-running greedy generation must reproduce the reference ids. It must also produce
        // the same output bytes, compared as lowercase hex against the reference's concatenated
        // pieces.
        if (c.tolerance.free_running) {
            auto out = generate(**context, prompt,
                                {.max_new_tokens = 16, .stop_at_end_of_generation = false});
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(out->tokens, reference);
            std::string hex;
            for (unsigned char ch : out->text) hex += fmt::format("{:02x}", ch);
            std::string want_hex;
            for (const auto& piece : greedy["kv_f32"]["pieces_hex"])
                want_hex += piece.get<std::string>();
            EXPECT_EQ(hex, want_hex);
            continue;
        }
        // Teacher-forced: the reference's token must score within delta of our best each step.
        ASSERT_TRUE((*context)->decode(prompt));
        for (size_t i = 0; i < reference.size(); ++i) {
            auto logits = (*context)->logits();
            const float best = *std::max_element(logits.begin(), logits.end());
            EXPECT_GE(logits[reference[i]], best - c.tolerance.delta) << "step " << i;
            ASSERT_TRUE((*context)->decode(std::span(&reference[i], 1)));
        }
    }
}

// A reply that runs into the model's context ends there with what it generated; only a
// prompt that does not fit fails.
TEST_F(ModelFixtures, ReplyEndsAtTheContextLimit) {
    auto model = Model::load(gguf_dir() / "tiny-llama-f32.gguf");
    ASSERT_TRUE(model) << model.error();
    const size_t limit = (*model)->hparams().n_ctx_train;
    auto greedy = nlohmann::json::parse(read_text(gguf_dir() / "tiny-llama-f32.greedy.json"));
    const auto prompt = greedy["prompt_ids"].get<std::vector<TokenId>>();
    const auto reference = greedy["kv_f32"]["ids"].get<std::vector<TokenId>>();
    // The reference reply must fit inside the context, so it can be checked as the start of the
    // longer reply below.
    ASSERT_LT(prompt.size() + reference.size(), limit);
    auto context =
        Context::create(**model, {.n_ctx = limit, .n_threads = 4, .kv_type = KvType::F32});
    ASSERT_TRUE(context);
    auto out = generate(**context, prompt,
                        {.max_new_tokens = 4 * limit, .stop_at_end_of_generation = false});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stop, Generation::Stop::ContextFull);
    EXPECT_EQ((*context)->position(), limit);
    // Every position holds a prompt or reply token, and the last token sampled is kept too.
    EXPECT_EQ(out->tokens.size(), limit - prompt.size() + 1);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), out->tokens.begin()));

    // One token more than the context holds, made of repeats of a known-valid id. `truncate(0)`
    // first empties the context used above.
    std::vector<TokenId> too_long(limit + 1, prompt.front());
    (*context)->truncate(0);
    auto refused = generate(**context, too_long, {.max_new_tokens = 8});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("exceed the model's context of"), std::string::npos)
        << refused.error();
}

TEST_F(ModelFixtures, ChatPromptTokensMatchTheReference) {
    for (const char* name : {"tiny-llama-q8_0", "tiny-qwen2-q8_0"}) {
        SCOPED_TRACE(name);
        auto model = Model::load(gguf_dir() / (std::string(name) + ".gguf"));
        ASSERT_TRUE(model) << model.error();
        const std::string chat = read_text(gguf_dir() / (std::string(name) + ".chat.txt"));
        auto tokens =
            nlohmann::json::parse(read_text(gguf_dir() / (std::string(name) + ".tokens.json")));
        std::vector<TokenId> want;
        // Picks the tokenizer case whose text equals the rendered chat file. Its ids with special
        // tokens added and parsed are what `chat_prompt` must produce.
        for (const auto& c : tokens["cases"])
            if (c["text"] == chat)
                want = c["add_special_parse_special"].get<std::vector<TokenId>>();
        ASSERT_FALSE(want.empty());
        const ChatMessage messages[] = {{"system", "You are a helpful assistant."},
                                        {"user", "Summarise the meeting."}};
        auto prompt = (*model)->chat_prompt(messages);
        ASSERT_TRUE(prompt) << prompt.error();
        EXPECT_EQ(*prompt, want);
    }
}

// A minimal llama-shaped file: vocabulary and the hyper-parameters, with tensors as asked.
std::vector<uint8_t> crafted_model(const std::string& architecture, bool with_tensors) {
    GgufWriter w;
    w.add_string("general.architecture", architecture);
    // Only these five keys are written, each under the architecture's own prefix, for example
    // `llama.block_count`.
    for (auto [key, value] : {std::pair{"embedding_length", 32u},
                              {"block_count", 1u},
                              {"feed_forward_length", 64u},
                              {"attention.head_count", 2u},
                              {"context_length", 64u}})
        w.add_uint32(architecture + "." + key, value);
    w.add_string("tokenizer.ggml.model", "llama");
    // Four tokens, so the vocabulary size is 4.
    std::vector<std::string> tokens{"<unk>", "<s>", "</s>", "a"};
    w.add_string_array("tokenizer.ggml.tokens", tokens);
    if (with_tensors) {
        std::vector<float> embd(32 * 4, 0.1f);
        // Shape {32, 4} is 32 values per row across 4 rows, one row per token. That makes 128
        // floats of 0.1 each.
        w.add_tensor("token_embd.weight", TensorType::F32, {32, 4},
                     {reinterpret_cast<const uint8_t*>(embd.data()), embd.size() * 4});
        std::vector<float> norm(32, 1.0f);
        // 128 bytes is the 32 floats of the norm.
        w.add_tensor("output_norm.weight", TensorType::F32, {32},
                     {reinterpret_cast<const uint8_t*>(norm.data()), 128});
    }
    return w.bytes();
}

TEST(Model, RefusesUnknownArchitectureAndMissingTensors) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // The expected messages give the order of the checks. The architecture is checked first, even
    // when tensors are present. The embedding comes next, then the first layer's tensors, which no
    // case supplies.
    const Case cases[] = {
        {crafted_model("gpt2", true), "model: unsupported architecture 'gpt2'"},
        {crafted_model("llama", false), "model: missing tensor token_embd.weight"},
        {crafted_model("llama", true), "model: missing tensor blk.0.attn_norm.weight"},
    };
    for (const auto& c : cases) {
        auto file = GgufFile::from_memory(c.bytes);
        ASSERT_TRUE(file) << file.error();
        auto model = Model::load(std::move(*file));
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error(), c.error);
    }
}

}  // namespace
}  // namespace ml::gguf
