// Audio encoder: two convolutions, positional embedding, pre-norm transformer blocks.
#include <cblas.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "ml/blas.h"
#include "ml/whisper/detail/gemm.h"
#include "ml/whisper/detail/kernels.h"
#include "ml/whisper/detail/state_data.h"

namespace ml::whisper::detail {
namespace {

void gelu_rows(StateData& s, float* x, int64_t rows, int64_t n);
void add_rows(StateData& s, float* x, const float* y, int64_t rows, int64_t n);

// Y[M][N] = A[M][K] · W^T (+ bias) with W [N][K] stored as `type`: W is converted to f32
// once per call (F32 weights are read where they lie) and the product goes through BLAS, split
// by rows over the pool.
void gemm_blas(StateData& s, const float* a, int64_t m, int64_t k, TensorType type,
               const std::byte* w, int64_t n, const float* bias, float* y) {
    use_single_threaded_blas();
    const float* wf;
    if (type == TensorType::F32 && reinterpret_cast<uintptr_t>(w) % alignof(float) == 0) {
        wf = reinterpret_cast<const float*>(w);
    } else {
        s.weight_scratch.resize(static_cast<size_t>(n * k));
        float* out = s.weight_scratch.data();
        const int64_t row = row_bytes(type, k);
        parallel_for(*s.pool, n, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end; ++i) dequantize(type, w + i * row, out + i * k, k);
        });
        wf = out;
    }
    parallel_for(*s.pool, m, [&](int64_t begin, int64_t end, int) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(end - begin),
                    static_cast<int>(n), static_cast<int>(k), 1.0f, a + begin * k,
                    static_cast<int>(k), wf, static_cast<int>(k), 0.0f, y + begin * n,
                    static_cast<int>(n));
        if (bias)
            for (int64_t i = begin; i < end; ++i)
                for (int64_t j = 0; j < n; ++j) y[i * n + j] += bias[j];
    });
}

// The same product on AVX-512: W converted into column panels once per call (into the state's
// scratch, as large as W in f32; a copy kept with the model would double an f16 model's
// encoder in memory and more than triple a q5_0 one's), then blocks of rows against every
// panel, spread over the pool. The epilogue is applied as each tile leaves the registers.
void gemm_avx512(StateData& s, const float* a, int64_t m, int64_t k, TensorType type,
                 const std::byte* w, int64_t n, const Epilogue& e, float* y) {
    auto& panels = s.weight_scratch;
    panels.resize(static_cast<size_t>(panels_size(n, k)));
    const int64_t row = row_bytes(type, k);
    parallel_for(
        *s.pool, panel_count(n),
        [&](int64_t begin, int64_t end, int) {
            pack_row_panels(type, w, row, n, k, begin, end, panels.data());
        },
        kPanel * k);
    // Blocks small enough for the threads to share the rows evenly, large enough that each
    // panel read serves several tiles.
    constexpr int64_t kBlockRows = 28;
    const int64_t blocks = (m + kBlockRows - 1) / kBlockRows;
    parallel_for(
        *s.pool, blocks,
        [&](int64_t begin, int64_t end, int) {
            for (int64_t b = begin; b < end; ++b) {
                const int64_t r0 = b * kBlockRows, rows = std::min(kBlockRows, m - r0);
                gemm_panels_avx512(a + r0 * k, k, rows, k, panels.data(), n, y + r0 * n, n, e);
            }
        },
        kBlockRows * n * k, 16);
}

// y = e(a · W^T). Requires: e.alpha is 1. On the BLAS path, the sums of an accumulating product
// wait in the state's projection buffer.
void gemm(StateData& s, const float* a, int64_t m, int64_t k, TensorType type, const std::byte* w,
          int64_t n, const Epilogue& e, float* y) {
    assert(e.alpha == 1.0f);
    if (cpu_has_avx512()) return gemm_avx512(s, a, m, k, type, w, n, e, y);
    float* out = y;
    if (e.accumulate) {
        s.encoder.proj.resize(static_cast<size_t>(m * n));
        out = s.encoder.proj.data();
    }
    gemm_blas(s, a, m, k, type, w, n, e.bias, out);
    if (e.gelu) gelu_rows(s, out, m, n);
    if (e.accumulate) add_rows(s, y, out, m, n);
}

void linear(StateData& s, const float* a, int64_t m, const Linear& l, float* y, Epilogue e = {}) {
    e.bias = l.bias.empty() ? nullptr : l.bias.data();
    gemm(s, a, m, l.n_in(), l.weight->type, l.weight->data, l.n_out(), e, y);
}

// One convolution of kernel 3 and padding 1 as im2col + gemm. `in` is [t_in][c_in];
// output [t_out][c_out] with t = stride·t_out + kernel tap − 1.
void conv(StateData& s, const float* in, int64_t t_in, int64_t c_in, int stride,
          const TensorView& w, const std::vector<float>& bias, float* out, int64_t t_out) {
    std::vector<float>& cols = s.encoder.cols;
    cols.resize(static_cast<size_t>(t_out * c_in * 3));
    parallel_for(*s.pool, t_out, [&](int64_t begin, int64_t end, int) {
        for (int64_t t = begin; t < end; ++t) {
            float* col = cols.data() + t * c_in * 3;
            for (int tap = 0; tap < 3; ++tap) {
                const int64_t src = stride * t + tap - 1;
                if (src < 0 || src >= t_in) {
                    // The padding (the buffer holds the last call's values).
                    for (int64_t c = 0; c < c_in; ++c) col[c * 3 + tap] = 0.0f;
                    continue;
                }
                const float* x = in + src * c_in;
                for (int64_t c = 0; c < c_in; ++c) col[c * 3 + tap] = x[c];
            }
        }
    });
    const int64_t c_out = w.ne[2];
    gemm(s, cols.data(), t_out, c_in * 3, w.type, w.data, c_out,
         {.bias = bias.data(), .gelu = true}, out);
}

void softmax_row(float* x, int64_t n) {
    // A window's attention takes n_head · n² exponentials per layer, here sixteen at a time.
    if (cpu_has_avx512()) return softmax_row_avx512(x, n);
    float max = *std::max_element(x, x + n);
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - max);
        sum += x[i];
    }
    const float inv = 1.0f / sum;
    for (int64_t i = 0; i < n; ++i) x[i] *= inv;
}

// attention() on AVX-512: every head's keys and values laid out in panels first, then the same
// tasks with the products of gemm_panels_avx512.
void attention_avx512(StateData& s, const float* q, const float* k, const float* v, int64_t n,
                      int64_t n_state, int n_head, float* out) {
    const int64_t d = n_state / n_head;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    const int64_t key_size = panels_size(n, d), value_size = panels_size(d, n);
    auto &keys = s.encoder.key_panels, &values = s.encoder.value_panels;
    keys.resize(static_cast<size_t>(n_head * key_size));
    values.resize(static_cast<size_t>(n_head * value_size));
    // Tasks: a head's key panels, then its value panels.
    const int64_t key_panels = panel_count(n), value_panels = panel_count(d);
    const int64_t per_head = key_panels + value_panels;
    parallel_for(
        *s.pool, n_head * per_head,
        [&](int64_t begin, int64_t end, int) {
            for (int64_t task = begin; task < end; ++task) {
                const int64_t h = task / per_head, p = task % per_head;
                if (p < key_panels)
                    pack_row_panels(TensorType::F32, reinterpret_cast<const std::byte*>(k + h * d),
                                    n_state * int64_t{sizeof(float)}, n, d, p, p + 1,
                                    keys.data() + h * key_size);
                else
                    pack_column_panels(v + h * d, n_state, n, d, p - key_panels, p - key_panels + 1,
                                       values.data() + h * value_size);
            }
        },
        kPanel * d);
    // Query blocks of four tiles, so that a block's scores stay in cache between the products,
    // each block claimed on its own by whichever thread is free.
    constexpr int64_t kRows = 56;
    const int64_t blocks = (n + kRows - 1) / kRows, tasks = n_head * blocks;
    auto& scores = s.encoder.scores;
    scores.resize(s.pool->size());
    const auto run = [&](int64_t begin, int64_t end, int thread) {
        auto& sc = scores[static_cast<size_t>(thread)];
        sc.resize(static_cast<size_t>(kRows * n));
        for (int64_t task = begin; task < end; ++task) {
            const int64_t h = task / blocks, r0 = task % blocks * kRows;
            const int64_t rows = std::min(kRows, n - r0);
            gemm_panels_avx512(q + r0 * n_state + h * d, n_state, rows, d,
                               keys.data() + h * key_size, n, sc.data(), n, {.alpha = scale});
            for (int64_t i = 0; i < rows; ++i) softmax_row_avx512(sc.data() + i * n, n);
            gemm_panels_avx512(sc.data(), n, rows, n, values.data() + h * value_size, d,
                               out + r0 * n_state + h * d, n_state, {});
        }
    };
    parallel_for(*s.pool, tasks, run, kRows * n * d, tasks);
}

// Full (non-causal) multi-head attention over n positions; q, k, v, out are [n][n_state].
// Work is split by head and by blocks of query rows so every thread has a share.
void attention(StateData& s, const float* q, const float* k, const float* v, int64_t n,
               int64_t n_state, int n_head, float* out) {
    if (cpu_has_avx512()) return attention_avx512(s, q, k, v, n, n_state, n_head, out);
    const int64_t d = n_state / n_head;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    constexpr int64_t kRows = 128;
    const int64_t blocks = (n + kRows - 1) / kRows;
    auto& scores = s.encoder.scores;
    scores.resize(s.pool->size());
    parallel_for(*s.pool, n_head * blocks, [&](int64_t begin, int64_t end, int thread) {
        auto& sc = scores[static_cast<size_t>(thread)];
        sc.resize(static_cast<size_t>(kRows * n));
        for (int64_t task = begin; task < end; ++task) {
            const int64_t h = task / blocks, r0 = task % blocks * kRows;
            const int64_t rows = std::min(kRows, n - r0);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows),
                        static_cast<int>(n), static_cast<int>(d), scale, q + r0 * n_state + h * d,
                        static_cast<int>(n_state), k + h * d, static_cast<int>(n_state), 0.0f,
                        sc.data(), static_cast<int>(n));
            for (int64_t i = 0; i < rows; ++i) softmax_row(sc.data() + i * n, n);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows),
                        static_cast<int>(d), static_cast<int>(n), 1.0f, sc.data(),
                        static_cast<int>(n), v + h * d, static_cast<int>(n_state), 0.0f,
                        out + r0 * n_state + h * d, static_cast<int>(n_state));
        }
    });
}

// Row-parallel forms of the element-wise steps.
void layer_norm_rows(StateData& s, const float* x, int64_t rows, int64_t n, const LayerNorm& ln,
                     float* out) {
    parallel_for(*s.pool, rows, [&](int64_t begin, int64_t end, int) {
        layer_norm(x + begin * n, end - begin, n, ln, out + begin * n);
    });
}

void gelu_rows(StateData& s, float* x, int64_t rows, int64_t n) {
    parallel_for(*s.pool, rows, [&](int64_t begin, int64_t end, int) {
        gelu_inplace(x + begin * n, (end - begin) * n);
    });
}

void add_rows(StateData& s, float* x, const float* y, int64_t rows, int64_t n) {
    parallel_for(*s.pool, rows, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin * n; i < end * n; ++i) x[i] += y[i];
    });
}

}  // namespace

void layer_norm(const float* x, int64_t rows, int64_t n, const LayerNorm& ln, float* out) {
    for (int64_t r = 0; r < rows; ++r) {
        const float* xr = x + r * n;
        float* yr = out + r * n;
        double mean = 0.0;
        for (int64_t i = 0; i < n; ++i) mean += xr[i];
        mean /= static_cast<double>(n);
        double var = 0.0;
        for (int64_t i = 0; i < n; ++i) var += (xr[i] - mean) * (xr[i] - mean);
        var /= static_cast<double>(n);
        const float inv = static_cast<float>(1.0 / std::sqrt(var + 1e-5));  // ref: eps 1e-5
        for (int64_t i = 0; i < n; ++i)
            yr[i] = static_cast<float>(xr[i] - mean) * inv * ln.weight[i] + ln.bias[i];
    }
}

void gelu_inplace(float* x, int64_t n) {
    // ref: tanh approximation, 0.5·x·(1 + tanh(√(2/π)·(x + 0.044715·x³)))
    constexpr float kC = 0.7978845608028654f;
    for (int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        // tanh(u) = 1 − 2 / (e^{2u} + 1), clamped so e^{2u} stays finite
        const float u = std::clamp(kC * (v + 0.044715f * v * v * v), -15.0f, 15.0f);
        x[i] = 0.5f * v * (2.0f - 2.0f / (std::exp(2.0f * u) + 1.0f));
    }
}

Result<void> encode(StateData& s, int offset) {
    const Hparams& h = s.context.hparams();
    const Weights& w = s.context.weights();
    const int64_t n_ctx = h.n_audio_ctx, n_frames = 2 * n_ctx, n_state = h.n_audio_state;
    const int64_t n_mels = h.n_mels;
    if (s.mel.n_mel != n_mels) return error("encode: no spectrogram of the model's mel bins");
    if (offset < 0 || offset > s.mel.n_len) return error("encode: offset past the spectrogram");

    // Frames [offset, offset + n_frames), time-major, zero past the end. Every buffer is
    // written whole before it is read, so the last call's values never show through.
    EncoderScratch& e = s.encoder;
    auto& x0 = e.x0;
    x0.assign(static_cast<size_t>(n_frames * n_mels), 0.0f);
    for (int64_t m = 0; m < n_mels; ++m) {
        const float* band = s.mel.data.data() + m * s.mel.n_len;
        for (int64_t t = 0; t < n_frames && offset + t < s.mel.n_len; ++t)
            x0[t * n_mels + m] = band[offset + t];
    }

    auto &y1 = e.y1, &x = e.x;
    y1.resize(static_cast<size_t>(n_frames * n_state));
    conv(s, x0.data(), n_frames, n_mels, 1, *w.conv1, w.conv1_bias, y1.data(), n_frames);
    x.resize(static_cast<size_t>(n_ctx * n_state));
    conv(s, y1.data(), n_frames, n_state, 2, *w.conv2, w.conv2_bias, x.data(), n_ctx);
    for (size_t i = 0; i < x.size(); ++i) x[i] += w.encoder_positions[i];

    const size_t size = x.size();
    auto &hbuf = e.hbuf, &q = e.q, &k = e.k, &v = e.v, &att = e.att;
    for (auto* buffer : {&hbuf, &q, &k, &v, &att}) buffer->resize(size);
    auto& mlp = e.mlp;
    mlp.resize(static_cast<size_t>(n_ctx * 4 * n_state));
    for (const EncoderLayer& layer : w.encoder) {
        // x = x + attn(ln(x))
        layer_norm_rows(s, x.data(), n_ctx, n_state, layer.attn_ln, hbuf.data());
        linear(s, hbuf.data(), n_ctx, layer.attn.query, q.data());
        linear(s, hbuf.data(), n_ctx, layer.attn.key, k.data());
        linear(s, hbuf.data(), n_ctx, layer.attn.value, v.data());
        attention(s, q.data(), k.data(), v.data(), n_ctx, n_state, h.n_audio_head, att.data());
        linear(s, att.data(), n_ctx, layer.attn.out, x.data(), {.accumulate = true});
        // x = x + mlp(ln(x))
        layer_norm_rows(s, x.data(), n_ctx, n_state, layer.mlp_ln, hbuf.data());
        linear(s, hbuf.data(), n_ctx, layer.mlp_in, mlp.data(), {.gelu = true});
        linear(s, mlp.data(), n_ctx, layer.mlp_out, x.data(), {.accumulate = true});
    }
    layer_norm_rows(s, x.data(), n_ctx, n_state, w.encoder_ln, hbuf.data());

    // Cross-attention keys and values, computed once per window for all decode steps.
    const size_t layer_size = size;
    s.cross_k.resize(layer_size * w.decoder.size());
    s.cross_v.resize(layer_size * w.decoder.size());
    // Stored as f16, since every decoder step reads all of them and their bytes set its
    // speed, and by head: [head][position][d], so that one head's are read in one stream.
    const int64_t n_head = h.n_text_head, d = n_state / n_head;
    auto to_half = [&](const float* from, uint16_t* to) {
        parallel_for(*s.pool, n_ctx, [&](int64_t begin, int64_t end, int) {
            for (int64_t t = begin; t < end; ++t)
                for (int64_t head = 0; head < n_head; ++head)
                    to_f16(from + t * n_state + head * d, to + (head * n_ctx + t) * d, d);
        });
    };
    for (size_t l = 0; l < w.decoder.size(); ++l) {
        linear(s, hbuf.data(), n_ctx, w.decoder[l].cross.key, k.data());
        to_half(k.data(), s.cross_k.data() + l * layer_size);
        linear(s, hbuf.data(), n_ctx, w.decoder[l].cross.value, v.data());
        to_half(v.data(), s.cross_v.data() + l * layer_size);
    }
    s.encoded = true;
    return {};
}

void ensure_pool(StateData& s, int n_threads) {
    n_threads = std::max(1, n_threads);
    if (!s.pool || s.pool->size() != static_cast<size_t>(n_threads))
        s.pool = std::make_unique<ml::ThreadPool>(static_cast<size_t>(n_threads));
}

}  // namespace ml::whisper::detail
