// Prompt processing and generation speed on a random-weight model with the dimensions of
// Qwen2.5-3B in Q4_K_M (Q4_K matrices, Q6_K for the tied embedding and half of the attn_v and
// ffn_down matrices), generated in set-up; prompt processing also on the same dimensions with
// every matrix in Q8_0 and in Q4_0. Also reports the memory bandwidth of this machine and the
// generation speed it allows: every generated token reads all weights once. With
// MURNAVEL_GGUF_BENCH_MODEL naming a model file, the Q4_K_M benchmarks run on that file instead
// (scripts/bench-reference runs another engine on the same file).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "ml/bench/qwen_model.h"
#include "ml/bench/read_bandwidth.h"
#include "ml/gguf/activation.h"
#include "ml/gguf/attention_kernels.h"
#include "ml/gguf/blocks.h"
#include "ml/gguf/context.h"
#include "ml/gguf/dot.h"
#include "ml/gguf/matmul.h"
#include "ml/gguf/model.h"
#include "ml/thread_pool.h"

namespace ml::gguf {
namespace {

using ml::bench::Matrix;
using ml::bench::Mix;
using ml::bench::mix_name;
using ml::bench::random_matrix;
constexpr uint32_t kEmbd = ml::bench::kQwenEmbd, kFf = ml::bench::kQwenFf,
                   kHeads = ml::bench::kQwenHeads, kHeadsKv = ml::bench::kQwenHeadsKv,
                   kHeadDim = ml::bench::kQwenHeadDim, kVocab = ml::bench::kQwenVocab;

std::vector<uint8_t> random_q4_k(size_t rows, size_t cols, std::mt19937& rng) {
    return random_matrix(Mix::Q4_K_M, false, rows, cols, rng).data;
}

std::vector<uint8_t> random_q6_k(size_t rows, size_t cols, std::mt19937& rng) {
    return random_matrix(Mix::Q4_K_M, true, rows, cols, rng).data;
}

std::unique_ptr<Model> build_model(Mix mix) {
    if (const char* file = std::getenv("MURNAVEL_GGUF_BENCH_MODEL");
        file && *file && mix == Mix::Q4_K_M) {
        auto model = Model::load(file);
        if (!model) std::fprintf(stderr, "%s\n", model.error().c_str());
        return model ? std::move(*model) : nullptr;
    }
    auto model = ml::bench::qwen_model({.mix = mix});
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().c_str());
        return nullptr;
    }
    return std::move(*model);
}

// One generated model at a time (a Q8_0 one takes over 3 GB); the benchmarks of a mix run
// together, so each is built once.
Model* shared_model(Mix mix) {
    static std::unique_ptr<Model> model;
    static Mix built = Mix::Q4_K_M;
    if (!model || built != mix) {
        model.reset();
        model = build_model(mix);
        built = mix;
    }
    return model.get();
}

std::vector<TokenId> some_tokens(size_t n) {
    std::vector<TokenId> tokens(n);
    for (size_t i = 0; i < n; ++i) tokens[i] = static_cast<TokenId>((i * 7919 + 13) % kVocab);
    return tokens;
}

// A prompt of range(0) tokens in forward passes of range(1), on range(2) threads, with the
// weights of mix range(3).
void BM_PromptProcessing(benchmark::State& state) {
    const auto mix = static_cast<Mix>(state.range(3));
    state.SetLabel(mix_name(mix));
    Model* model = shared_model(mix);
    if (!model) return state.SkipWithError("model set-up failed");
    const auto n_batch = static_cast<size_t>(state.range(1));
    const auto threads = static_cast<size_t>(state.range(2));
    auto context =
        Context::create(*model, {.n_ctx = 8192, .n_threads = threads, .n_batch = n_batch});
    if (!context) return state.SkipWithError(context.error().c_str());
    const auto prompt = some_tokens(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        (*context)->truncate(0);
        if (!(*context)->decode(prompt)) return state.SkipWithError("decode failed");
    }
    state.counters["tokens/s"] = benchmark::Counter(
        static_cast<double>(prompt.size() * state.iterations()), benchmark::Counter::kIsRate);
}

// Times `generated` tokens, one at a time, after `cached` positions (written in passes of 512)
// on `threads` threads, with their rate as "tokens/s"; false when set-up failed, the state
// then saying why.
bool time_generation(benchmark::State& state, Model& model, size_t threads, size_t cached,
                     size_t generated) {
    constexpr size_t kPass = 512;
    auto context = Context::create(model, {.n_ctx = 8192, .n_threads = threads});
    if (!context) {
        state.SkipWithError(context.error().c_str());
        return false;
    }
    const auto prompt = some_tokens(cached);
    for (size_t at = 0; at < cached; at += kPass)
        if (!(*context)->decode(std::span(prompt).subspan(at, std::min(kPass, cached - at)))) {
            state.SkipWithError("decode failed");
            return false;
        }
    TokenId next = 42;
    for (auto _ : state) {
        (*context)->truncate(cached);
        for (size_t i = 0; i < generated; ++i)
            if (!(*context)->decode(std::span(&next, 1))) {
                state.SkipWithError("decode failed");
                return false;
            }
    }
    state.counters["tokens/s"] = benchmark::Counter(
        static_cast<double>(generated * state.iterations()), benchmark::Counter::kIsRate);
    return true;
}

// 128 tokens generated one at a time after a 64-token prompt, on range(0) threads; beside it
// the speed that reading every weight once per token allows at the read bandwidth measured here
// with as many threads.
void BM_Generation(benchmark::State& state) {
    Model* model = shared_model(Mix::Q4_K_M);
    if (!model) return state.SkipWithError("model set-up failed");
    const auto threads = static_cast<size_t>(state.range(0));
    if (!time_generation(state, *model, threads, 64, 128)) return;
    const double bytes = static_cast<double>(model->weight_bytes());
    const double bandwidth = ml::bench::read_bandwidth(threads);
    state.counters["model_MB_per_token"] = bytes / 1e6;
    state.counters["bandwidth_GB/s"] = bandwidth / 1e9;
    state.counters["bound_tokens/s"] = bandwidth / bytes;
}

// Generation deep in the context, as a summary's reply runs after its prompt: 32 tokens after
// range(1) cached positions, on range(0) threads.
void BM_GenerationAtDepth(benchmark::State& state) {
    Model* model = shared_model(Mix::Q4_K_M);
    if (!model) return state.SkipWithError("model set-up failed");
    time_generation(state, *model, static_cast<size_t>(state.range(0)),
                    static_cast<size_t>(state.range(1)), 32);
}

// Prompt tokens, tokens per forward pass, threads, mix: one pass of 512, and a short prompt
// split in four; the Q4_K_M ones first, next to generation on the same model.
BENCHMARK(BM_PromptProcessing)
    ->Args({512, 512, 4, int(Mix::Q4_K_M)})
    ->Args({512, 512, 8, int(Mix::Q4_K_M)})
    ->Args({64, 16, 8, int(Mix::Q4_K_M)})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5)
    ->UseRealTime();
BENCHMARK(BM_Generation)
    ->Arg(4)
    ->Arg(8)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(10)
    ->UseRealTime();
BENCHMARK(BM_GenerationAtDepth)
    ->Args({4, 4096})
    ->Args({8, 4096})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5)
    ->UseRealTime();
// A summary's chat call: a prompt of 4096 tokens in passes of 512, one run each.
BENCHMARK(BM_PromptProcessing)
    ->Args({4096, 512, 4, int(Mix::Q4_K_M)})
    ->Args({4096, 512, 8, int(Mix::Q4_K_M)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same prompt with every matrix in one of the 32-element block types.
BENCHMARK(BM_PromptProcessing)
    ->Args({512, 512, 4, int(Mix::Q8_0)})
    ->Args({512, 512, 8, int(Mix::Q8_0)})
    ->Args({512, 512, 4, int(Mix::Q4_0)})
    ->Args({512, 512, 8, int(Mix::Q4_0)})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5)
    ->UseRealTime();

}  // namespace
}  // namespace ml::gguf

namespace ml::gguf {
namespace {

// One thread's dot-kernel throughput over a weight matrix of 19-28 MB, in bytes/s: it fits the
// L3 of a large CPU (BM_MatVec streams from memory).
void BM_DotKernel(benchmark::State& state) {
    const auto type = static_cast<TensorType>(state.range(0));
    const auto isa = static_cast<Isa>(state.range(1));
    if (isa > detected_isa()) return state.SkipWithError("instruction set not available");
    std::mt19937 rng(7);
    const size_t rows = 16384, cols = 2048;
    auto weights =
        type == TensorType::Q4_K ? random_q4_k(rows, cols, rng) : random_q6_k(rows, cols, rng);
    std::vector<float> x(cols);
    for (auto& v : x) v = std::normal_distribution<float>()(rng);
    std::vector<uint8_t> act(row_bytes(TensorType::Q8_K, cols));
    quantize_activation(TensorType::Q8_K, x.data(), act.data(), cols);
    const DotKernel kernel = dot_kernel(type, isa);
    const size_t stride = row_bytes(type, cols);
    float sink = 0;
    for (auto _ : state)
        for (size_t r = 0; r < rows; ++r)
            sink += kernel(cols, weights.data() + r * stride, act.data());
    benchmark::DoNotOptimize(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * weights.size()));
}

// One token's products on range(1) threads, as generation runs them: weight matrices of
// type range(0) with the feed-forward's dimensions, 200 MB in all so that none stays in cache,
// one after the other; beside it the read bandwidth measured with as many threads.
void BM_MatVec(benchmark::State& state) {
    const auto type = static_cast<TensorType>(state.range(0));
    const auto threads = static_cast<size_t>(state.range(1));
    state.SetLabel(std::string(type_name(type)));
    std::mt19937 rng(9);
    const size_t rows = kFf, cols = kEmbd, stride = row_bytes(type, cols);
    const size_t matrices = (size_t{200} << 20) / (rows * stride) + 1;
    std::vector<std::vector<uint8_t>> data;
    std::vector<Weight> weights;
    for (size_t m = 0; m < matrices; ++m) {
        data.push_back(random_matrix(Mix::Q4_K_M, type == TensorType::Q6_K, rows, cols, rng).data);
        weights.push_back({type, data.back().data(), cols, rows, stride});
    }
    std::vector<float> x(cols), y(rows);
    for (auto& v : x) v = std::normal_distribution<float>()(rng);
    ThreadPool pool(threads);
    MatmulScratch scratch;
    for (auto _ : state)
        for (const Weight& w : weights) {
            matmul(w, x.data(), 1, y.data(), pool, scratch);
            benchmark::DoNotOptimize(y.data());
        }
    const double bytes = static_cast<double>(matrices * rows * stride);
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["bandwidth_GB/s"] = ml::bench::read_bandwidth(threads) / 1e9;
}

BENCHMARK(BM_MatVec)
    ->ArgsProduct({{static_cast<int>(TensorType::Q4_K), static_cast<int>(TensorType::Q6_K)},
                   {1, 4, 8}})
    ->UseRealTime();

BENCHMARK(BM_DotKernel)
    ->ArgsProduct({{static_cast<int>(TensorType::Q4_K), static_cast<int>(TensorType::Q6_K)},
                   {static_cast<int>(Isa::Scalar), static_cast<int>(Isa::Avx2),
                    static_cast<int>(Isa::Avx512)}});

}  // namespace
}  // namespace ml::gguf

namespace ml::gguf {
namespace {

// A tile a prompt batch runs: 512 weight rows of `cols` columns of `type` and 64 activation rows
// in its activation type.
struct Tile {
    static constexpr size_t kRows = 512, kCount = 64;
    size_t cols = 2048;
    std::vector<uint8_t> weights, acts;
    std::vector<PairedQ8_K> tile_acts;  // 64-byte aligned storage of the k-quants' tile form
    size_t stride = 0, act_bytes = 0, tile_stride = 0;
};

Tile make_tile(TensorType type, size_t cols = 2048, TileForm form = TileForm::Steps) {
    std::mt19937 rng(8);
    const size_t rows = Tile::kRows;
    Matrix w = type == TensorType::Q8_0 ? random_matrix(Mix::Q8_0, false, rows, cols, rng)
               : type == TensorType::Q4_0
                   ? random_matrix(Mix::Q4_0, false, rows, cols, rng)
                   : random_matrix(Mix::Q4_K_M, type == TensorType::Q6_K, rows, cols, rng);
    if (type == TensorType::Q5_K) {
        // Q4_K's bytes with room for the fifth bits, the same scales
        w.data.assign(rows * row_bytes(type, cols), 0);
        for (auto& b : w.data) b = static_cast<uint8_t>(rng());
        auto* blocks = reinterpret_cast<BlockQ5_K*>(w.data.data());
        for (size_t i = 0; i < rows * cols / kQKK; ++i) {
            blocks[i].d = fp32_to_fp16(0.0005f);
            blocks[i].dmin = fp32_to_fp16(0.004f);
        }
    }
    Tile tile;
    tile.cols = cols;
    tile.weights = std::move(w.data);
    tile.stride = row_bytes(type, cols);
    const TensorType act_type = traits(type).vec_dot_type;
    tile.act_bytes = row_bytes(act_type, cols);
    tile.acts.resize(Tile::kCount * tile.act_bytes);
    std::vector<float> x(cols);
    for (size_t r = 0; r < Tile::kCount; ++r) {
        for (auto& v : x) v = std::normal_distribution<float>()(rng);
        quantize_activation(act_type, x.data(), &tile.acts[r * tile.act_bytes], cols);
    }
    if (act_type == TensorType::Q8_K) {
        tile.tile_stride = tile_row_bytes(form, cols);
        tile.tile_acts.resize((Tile::kCount * tile.tile_stride + sizeof(PairedQ8_K) - 1) /
                              sizeof(PairedQ8_K));
        auto* out = reinterpret_cast<uint8_t*>(tile.tile_acts.data());
        for (size_t r = 0; r < Tile::kCount; ++r)
            to_tile_form(form, &tile.acts[r * tile.act_bytes], out + r * tile.tile_stride, cols);
    }
    return tile;
}

// One thread's many-row kernel throughput over a tile, in multiply-adds per second.
void BM_RowsKernel(benchmark::State& state) {
    const auto type = static_cast<TensorType>(state.range(0));
    const auto isa = static_cast<Isa>(state.range(1));
    if (isa > detected_isa()) return state.SkipWithError("instruction set not available");
    state.SetLabel(std::string(type_name(type)));
    const Tile tile = make_tile(type);
    const DotRowsKernel kernel = dot_rows_kernel(type, isa);
    std::vector<float> out(Tile::kCount);
    for (auto _ : state)
        for (size_t r = 0; r < Tile::kRows; ++r) {
            kernel(tile.cols, tile.weights.data() + r * tile.stride, tile.acts.data(),
                   tile.act_bytes, Tile::kCount, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    state.SetItemsProcessed(
        static_cast<int64_t>(state.iterations() * Tile::kRows * tile.cols * Tile::kCount));
}

// The same tile through the tile kernel of range(1)'s level, all rows in one call; rows of
// range(2) columns (2048: the attention and gate matrices, 11008: the feed-forward's down).
void BM_TileKernel(benchmark::State& state) {
    const auto type = static_cast<TensorType>(state.range(0));
    const auto isa = static_cast<Isa>(state.range(1));
    if (isa > detected_isa()) return state.SkipWithError("instruction set not available");
    state.SetLabel(std::string(type_name(type)));
    const DotTileKernel kernel = dot_tile_kernel(type, isa);
    if (!kernel) return state.SkipWithError("no tile kernel at this level");
    const Tile tile = make_tile(type, static_cast<size_t>(state.range(2)), tile_form(isa));
    std::vector<float> out(Tile::kCount * Tile::kRows);
    for (auto _ : state) {
        kernel(tile.cols, tile.weights.data(), tile.stride, Tile::kRows, tile.tile_acts.data(),
               tile.tile_stride, Tile::kCount, out.data(), Tile::kRows);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(
        static_cast<int64_t>(state.iterations() * Tile::kRows * tile.cols * Tile::kCount));
}

BENCHMARK(BM_RowsKernel)
    ->ArgsProduct({{static_cast<int>(TensorType::Q2_K), static_cast<int>(TensorType::Q3_K),
                    static_cast<int>(TensorType::Q4_K), static_cast<int>(TensorType::Q5_K),
                    static_cast<int>(TensorType::Q6_K), static_cast<int>(TensorType::Q8_0),
                    static_cast<int>(TensorType::Q4_0)},
                   {static_cast<int>(Isa::Scalar), static_cast<int>(Isa::Avx2)}});

BENCHMARK(BM_TileKernel)
    ->ArgsProduct({{static_cast<int>(TensorType::Q2_K), static_cast<int>(TensorType::Q3_K),
                    static_cast<int>(TensorType::Q4_K), static_cast<int>(TensorType::Q5_K),
                    static_cast<int>(TensorType::Q6_K), static_cast<int>(TensorType::Q8_0),
                    static_cast<int>(TensorType::Q4_0)},
                   {static_cast<int>(Isa::Avx2), static_cast<int>(Isa::Avx512),
                    static_cast<int>(Isa::Avx512Vnni)},
                   {2048, 11008}});

}  // namespace
}  // namespace ml::gguf

namespace ml::gguf {
namespace {

// One layer's attention of a 512-token pass over an F16 cache that already holds range(0)
// positions, with the model's heads, on range(1) threads: tiles of positions a block of keys
// at a time.
void BM_PromptAttention(benchmark::State& state) {
    const auto cached = static_cast<size_t>(state.range(0));
    const size_t n = 512, hd = kHeadDim, group = kHeads / kHeadsKv, kv_dim = kHeadsKv * hd;
    ThreadPool pool(static_cast<size_t>(state.range(1)));
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    std::vector<float> q(n * kHeads * hd), out(q.size());
    for (auto& v : q) v = normal(rng);
    std::vector<uint16_t> keys((cached + n) * kv_dim), values(keys.size());
    for (auto& v : keys) v = fp32_to_fp16(normal(rng));
    for (auto& v : values) v = fp32_to_fp16(normal(rng));
    const detail::AttentionKernels& kernels = detail::attention_kernels();
    const float scale = 1.0f / std::sqrt(float(hd));
    constexpr size_t kTile = detail::kAttentionTile;
    for (auto _ : state) {
        pool.parallel_for(n / kTile * kHeadsKv, [&](size_t begin, size_t end) {
            thread_local std::vector<float> scratch;
            for (size_t task = begin; task < end; ++task) {
                const size_t t0 = (n / kTile - 1 - task / kHeadsKv) * kTile;
                const size_t kv = task % kHeadsKv, head = kv * group;
                const detail::QueryTile tile{&q[(t0 * kHeads + head) * hd],
                                             &out[(t0 * kHeads + head) * hd],
                                             kHeads * hd,
                                             kTile,
                                             group,
                                             cached + t0};
                detail::attend_block(kernels, tile, keys.data(), values.data(), kv_dim, kv * hd, hd,
                                     scale, scratch);
            }
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["layers/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PromptAttention)
    ->ArgsProduct({{0, 3584}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ml::gguf
