// Float products of the shapes a BERT-base encoder runs (width 768, feed-forward 3072): a
// question's 16 rows and a chunk's 230 against constant weights, packed once, beside the same
// products through gemm_batch, which reads the weights unpacked on every call.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ml/blas.h"
#include "ml/onnx/ops/gemm.h"
#include "ml/onnx/ops/packed_gemm.h"
#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

struct Operands {
    std::vector<float> a, b, c;
    PackedMatrix packed;
    Operands(int64_t m, int64_t n, int64_t k) {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        a.resize(static_cast<std::size_t>(m * k));
        b.resize(static_cast<std::size_t>(k * n));
        c.resize(static_cast<std::size_t>(m * n));
        for (float& x : a) x = value(random);
        for (float& x : b) x = value(random);
        packed = PackedMatrix::pack(b.data(), k, n, n, false);
    }
};

ml::ThreadPool* pool_of(int64_t threads) {
    ml::use_single_threaded_blas();  // as sessions do: the pool is the only threads
    static ml::ThreadPool four(4);
    return threads > 1 ? &four : nullptr;
}

void report(benchmark::State& state, int64_t m, int64_t n, int64_t k) {
    state.counters["GFLOP/s"] = benchmark::Counter(
        static_cast<double>(2 * m * n * k) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// Arguments: m, n, k, threads.
void BM_Packed(benchmark::State& state) {
    const int64_t m = state.range(0), n = state.range(1), k = state.range(2);
    Operands o(m, n, k);
    ml::ThreadPool* pool = pool_of(state.range(3));
    for (auto _ : state) {
        packed_gemm(m, o.a.data(), k, o.packed, o.c.data(), n, 1.0f, 0.0f, pool);
        benchmark::ClobberMemory();
    }
    report(state, m, n, k);
}

void BM_Unpacked(benchmark::State& state) {
    const int64_t m = state.range(0), n = state.range(1), k = state.range(2);
    Operands o(m, n, k);
    ml::ThreadPool* pool = pool_of(state.range(3));
    GemmShape shape;
    shape.m = m;
    shape.n = n;
    shape.k = k;
    shape.lda = k;
    shape.ldb = n;
    shape.ldc = n;
    const GemmOperands product{o.a.data(), o.b.data(), o.c.data()};
    for (auto _ : state) {
        gemm_batch(shape, {&product, 1}, pool);
        benchmark::ClobberMemory();
    }
    report(state, m, n, k);
}

void shapes(benchmark::internal::Benchmark* b) {
    for (int64_t m : {16, 230})
        for (auto [n, k] : {std::pair<int64_t, int64_t>{768, 768}, {3072, 768}, {768, 3072}})
            for (int64_t threads : {1, 4}) b->Args({m, n, k, threads});
    // Weights far larger than the caches, as a whole model's are: read from memory each time.
    for (int64_t threads : {1, 4}) b->Args({16, 12288, 3072, threads});
}

BENCHMARK(BM_Packed)->Apply(shapes)->UseRealTime();
BENCHMARK(BM_Unpacked)->Apply(shapes)->UseRealTime();

}  // namespace
}  // namespace ml::onnx::ops
