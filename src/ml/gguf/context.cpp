/*
 * Runs a transformer forward pass over a model's weights, with a per-layer key-value cache in F32
 * or F16. create clamps the context length and reserves the cache and RoPE angle tables. decode
 * checks the tokens, grows the cache when needed, and feeds the tokens to forward in chunks of
 * n_batch. forward runs each layer's normalised attention and gated feed-forward with residual
 * adds, then writes logits for the kept rows. m_position counts cached positions, and
 * m_batch_position marks the first position of the running chunk, which rope, attention and the
 * cache writes index by.
 */
#include "ml/gguf/context.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ml/gguf/attention_kernels.h"
#include "ml/gguf/blocks.h"
#include "ml/gguf/dequantize.h"
#include "ml/gguf/elementwise.h"

namespace ml::gguf {
namespace {

// create raises any requested n_ctx below this to it, then caps the result at the model's training
// context.
constexpr size_t kMinContext = 8192;

// y = x / sqrt(mean(x²) + eps) · weight; ref: RMSNorm, the sum taken in double.
void rms_norm(const float* x, const float* weight, float* y, size_t d, float eps) {
    double sum = 0;
    for (size_t i = 0; i < d; ++i) sum += double(x[i]) * x[i];
    // The mean of squares is taken in double, then converted to float before eps is added.
    const float scale = 1.0f / std::sqrt(static_cast<float>(sum / d) + eps);
    for (size_t i = 0; i < d; ++i) y[i] = (x[i] * scale) * weight[i];
}

// bias.size() is the row width: row i of the n rows is x[i·width .. (i+1)·width). An absent bias
// is an empty vector and changes nothing.
void add_bias(float* x, const std::vector<float>& bias, size_t n) {
    if (bias.empty()) return;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < bias.size(); ++j) x[i * bias.size() + j] += bias[j];
}

// ref: YaRN's ramp between the interpolated and extrapolated frequencies.
float yarn_ramp(float low, float high, size_t i0) {
    // i0 / 2 is the pair index. Pairs at or below low give 1, pairs at or above high give 0, and
    // pairs between fall linearly. The 0.001 floor keeps the division finite when low equals high.
    const float y = (static_cast<float>(i0) / 2 - low) / std::max(0.001f, high - low);
    return 1 - std::min(1.0f, std::max(0.0f, y));
}

// The pair index whose frequency base^(−2i/n_dims) makes n_rot full turns over n_ctx_orig
// positions, solved for i.
float yarn_corr_dim(size_t n_dims, size_t n_ctx_orig, float n_rot, float base) {
    return static_cast<float>(n_dims) *
           std::log(static_cast<float>(n_ctx_orig) / (n_rot * 2 * static_cast<float>(M_PI))) /
           (2 * std::log(base));
}

}  // namespace

Context::Context(const Model& model, ContextParams params)
    : m_model(model), m_params(params), m_pool(std::max<size_t>(1, params.n_threads)) {}

Result<std::unique_ptr<Context>> Context::create(const Model& model, ContextParams params) {
    if (params.n_batch == 0) return error("context: n_batch must be positive");
    const size_t limit = model.hparams().n_ctx_train;
    // Example: n_ctx 100 becomes 8192 with a training context of 32768, and 4096 with a training
    // context of 4096.
    params.n_ctx = std::min(std::max(params.n_ctx, kMinContext), limit);
    std::unique_ptr<Context> context(new Context(model, params));
    TRY(context->reserve(params.n_ctx));
    return context;
}

Result<void> Context::reserve(size_t positions) {
    const Hyperparameters& h = m_model.hparams();
    // Only grows. Vector resize keeps the existing cache and angle rows, and the angle loop below
    // fills only positions from the old capacity on.
    if (positions <= m_capacity) return {};
    if (positions > h.n_ctx_train)
        return error(fmt::format("decode: {} positions exceed the model's context of {}", positions,
                                 h.n_ctx_train));
    const size_t kv_dim = h.n_head_kv * h.head_dim;
    const bool f16 = m_params.kv_type == KvType::F16;
    m_keys.resize(h.n_layer);
    m_values.resize(h.n_layer);
    m_keys16.resize(h.n_layer);
    m_values16.resize(h.n_layer);
    for (size_t l = 0; l < h.n_layer; ++l) {
        // Only the vectors of the chosen cache type get storage; the other pair stays empty for
        // each layer.
        if (f16) {
            m_keys16[l].resize(positions * kv_dim);
            m_values16[l].resize(positions * kv_dim);
        } else {
            m_keys[l].resize(positions * kv_dim);
            m_values[l].resize(positions * kv_dim);
        }
    }
    // RoPE angle tables, computed in double. ref: the "normal"/"neox" rotary embedding with
    // linear or YaRN frequency scaling.
    const size_t half = h.rope_dim / 2;
    m_rope_cos.resize(positions * half);
    m_rope_sin.resize(positions * half);
    float corr_low = 0, corr_high = 0;
    float mscale = h.rope_attn_factor;
    if (h.rope_yarn) {
        // Pairs at or below corr_low (32 turns) keep the unscaled frequency, and pairs at or above
        // corr_high (1 turn) take the scaled one.
        corr_low = std::max(0.0f, std::floor(yarn_corr_dim(h.rope_dim, h.rope_original_ctx, 32.0f,
                                                           h.rope_freq_base)));
        corr_high = std::min(
            static_cast<float>(h.rope_dim - 1),
            std::ceil(yarn_corr_dim(h.rope_dim, h.rope_original_ctx, 1.0f, h.rope_freq_base)));
        // Example: a frequency scale of 0.25 gives 1 + 0.1·ln 4 ≈ 1.139. The factor is folded into
        // the stored cos and sin, so it scales both rotated components.
        if (h.rope_freq_scale < 1.0f) mscale *= 1.0f + 0.1f * std::log(1.0f / h.rope_freq_scale);
    }
    for (size_t p = m_capacity; p < positions; ++p) {
        for (size_t i = 0; i < half; ++i) {
            const double extrapolated = double(p) * std::pow(double(h.rope_freq_base),
                                                             -2.0 * double(i) / double(h.rope_dim));
            // Linear scaling multiplies the angle by rope_freq_scale; without YaRN, every pair
            // uses this scaled angle.
            double theta = extrapolated * h.rope_freq_scale;
            if (h.rope_yarn) {
                const double mix = yarn_ramp(corr_low, corr_high, 2 * i);
                theta = theta * (1 - mix) + extrapolated * mix;
            }
            m_rope_cos[p * half + i] = static_cast<float>(std::cos(theta) * mscale);
            m_rope_sin[p * half + i] = static_cast<float>(std::sin(theta) * mscale);
        }
    }
    m_capacity = positions;
    return {};
}

void Context::rope(float* x, size_t n, size_t n_heads) const {
    const Hyperparameters& h = m_model.hparams();
    const size_t half = h.rope_dim / 2;
    for (size_t t = 0; t < n; ++t) {
        // Angles are indexed from m_batch_position, so row t of x must be the chunk's t-th token.
        const float* cos = &m_rope_cos[(m_batch_position + t) * half];
        const float* sin = &m_rope_sin[(m_batch_position + t) * half];
        for (size_t head = 0; head < n_heads; ++head) {
            float* v = x + (t * n_heads + head) * h.head_dim;
            for (size_t i = 0; i < half; ++i) {
                // neox pairs element i with i + half; otherwise the adjacent elements 2i and 2i +
                // 1 form the pair.
                const size_t a = h.rope_neox ? i : 2 * i;
                const size_t b = h.rope_neox ? i + half : 2 * i + 1;
                const float x0 = v[a], x1 = v[b];
                v[a] = x0 * cos[i] - x1 * sin[i];
                v[b] = x0 * sin[i] + x1 * cos[i];
            }
        }
    }
}

void Context::attention(size_t layer, size_t first, size_t n, const float* q, float* out) {
    const Hyperparameters& h = m_model.hparams();
    const size_t hd = h.head_dim, kv_dim = h.n_head_kv * hd, group = h.n_head / h.n_head_kv;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const bool half = m_params.kv_type == KvType::F16;
    const detail::AttentionKernels& kernels = detail::attention_kernels();
    if (n > 1) {
        // A task is a tile of positions × some of the query heads that share a key-value head:
        // each block of cache rows is read once for all of them. Tiles late in the prompt see
        // more keys, so they are handed out first.
        constexpr size_t kTilePositions = detail::kAttentionTile;
        const size_t tiles = (n + kTilePositions - 1) / kTilePositions;
        size_t heads = group;
        // Example: 2 tiles, 32 query heads in groups of 8, and a pool of 8. Eight tasks is under
        // 32, so heads drops to 4 (16 tasks), then to 2 (32 tasks), and stops. Halving only while
        // even keeps heads a divisor of group, so one task's heads always share one key-value
        // head.
        while (heads > 1 && heads % 2 == 0 && tiles * h.n_head / heads < 4 * m_pool.size())
            heads /= 2;
        const size_t per_tile = h.n_head / heads;
        m_pool.parallel_for(tiles * per_tile, [&](size_t begin, size_t end) {
            // Each worker thread keeps its scratch across tasks and calls, so the buffer is
            // reused.
            thread_local std::vector<float> scratch;
            for (size_t task = begin; task < end; ++task) {
                // Reversed: task 0 takes the last tile.
                const size_t tile_index = tiles - 1 - task / per_tile;
                const size_t head = task % per_tile * heads, kv_head = head / group;
                const size_t t0 = tile_index * kTilePositions;
                const detail::QueryTile tile{q + t0 * h.n_head * hd + head * hd,
                                             out + t0 * h.n_head * hd + head * hd,
                                             h.n_head * hd,
                                             std::min(kTilePositions, n - t0),
                                             heads,
                                             m_batch_position + first + t0};
                if (half)
                    detail::attend_block(kernels, tile, m_keys16[layer].data(),
                                         m_values16[layer].data(), kv_dim, kv_head * hd, hd, scale,
                                         scratch);
                else
                    detail::attend_block(kernels, tile, m_keys[layer].data(),
                                         m_values[layer].data(), kv_dim, kv_head * hd, hd, scale,
                                         scratch);
            }
        });
        return;
    }
    // One position: the cache is cut into spans of a fixed number of keys, and a task is a span
    // for some of the query heads that share a key-value head, so that a long cache is spread
    // over the threads; the spans' parts are then folded in order. The cut depends on the
    // position alone, so the thread count never changes a result.
    constexpr size_t kSpan = 4 * detail::kAttentionBlock;
    // Example: position 300 gives 301 keys and 3 spans: [0,128), [128,256) and [256,301).
    const size_t position = m_batch_position + first, keys = position + 1;
    const size_t spans = (keys + kSpan - 1) / kSpan;
    size_t heads = group;
    while (heads > 1 && heads % 2 == 0 && spans * h.n_head / heads < 2 * m_pool.size()) heads /= 2;
    const size_t per_span = h.n_head / heads;
    // [span][query head]: hd sums, then the max and the sum of each head
    m_parts.resize(spans * h.n_head * (hd + 2));
    // Each span's block holds n_head·hd output floats, then n_head maxima, then n_head sums. A
    // part for head h points at that head's entries, so a part built for head 0 reaches every head
    // by its index.
    const auto part_of = [&](size_t span, size_t head) {
        float* base = m_parts.data() + span * h.n_head * (hd + 2);
        return detail::AttentionPart{base + head * hd, base + h.n_head * hd + head,
                                     base + h.n_head * (hd + 1) + head};
    };
    m_pool.parallel_for(spans * per_span, [&](size_t begin, size_t end) {
        thread_local std::vector<float> scratch;
        for (size_t task = begin; task < end; ++task) {
            const size_t span = task / per_span, head = task % per_span * heads;
            const size_t kv_head = head / group;
            const size_t from = span * kSpan, to = std::min(keys, from + kSpan);
            const detail::AttentionPart part = part_of(span, head);
            if (half)
                detail::attend_part(kernels, q + head * hd, heads, position, m_keys16[layer].data(),
                                    m_values16[layer].data(), kv_dim, kv_head * hd, hd, scale, from,
                                    to, scratch, part);
            else
                detail::attend_part(kernels, q + head * hd, heads, position, m_keys[layer].data(),
                                    m_values[layer].data(), kv_dim, kv_head * hd, hd, scale, from,
                                    to, scratch, part);
        }
    });
    std::vector<detail::AttentionPart> parts;
    parts.reserve(spans);
    // Parts for head 0 serve all heads. Spans are folded in key order, so which thread ran which
    // task cannot change the result.
    for (size_t span = 0; span < spans; ++span) parts.push_back(part_of(span, 0));
    detail::merge_parts(parts, h.n_head, hd, out);
}

void Context::forward(std::span<const TokenId> tokens, bool all_logits, float* logits_out) {
    const Hyperparameters& h = m_model.hparams();
    const size_t n = tokens.size(), d = h.n_embd, hd = h.head_dim;
    const size_t q_dim = h.n_head * hd, kv_dim = h.n_head_kv * hd;
    m_x.resize(n * d);
    m_h.resize(n * std::max(d, q_dim));
    m_q.resize(n * q_dim);
    m_k.resize(n * kv_dim);
    m_v.resize(n * kv_dim);
    m_attn.resize(n * q_dim);
    m_tmp.resize(n * d);
    m_gate.resize(n * h.n_ff);
    m_up.resize(n * h.n_ff);

    const Weight& embd = m_model.token_embd();
    // Token ids are range-checked in decode before forward is called.
    for (size_t t = 0; t < n; ++t)
        dequantize_row(embd.type, embd.row(static_cast<size_t>(tokens[t])), &m_x[t * d], d);

    auto norm_rows = [&](const std::vector<float>& weight, float* out, size_t rows, size_t first) {
        m_pool.parallel_for(rows, [&](size_t begin, size_t end) {
            for (size_t t = begin; t < end; ++t)
                rms_norm(&m_x[(first + t) * d], weight.data(), out + t * d, d, h.rms_eps);
        });
    };
    const auto silu_mul = detail::elementwise_kernels().silu_mul;
    // Rows whose logits are kept: the last, every one, or none for a chunk before the last.
    // Past the last layer's cache, only those rows are carried on.
    const size_t first = !logits_out ? n : all_logits ? 0 : n - 1;
    for (size_t l = 0; l < h.n_layer; ++l) {
        const LayerWeights& w = m_model.layers()[l];
        // attention: h = norm(x); q, k, v projections (+ biases); RoPE; cache; softmax(qkᵀ/√d)v
        norm_rows(w.attn_norm, m_h.data(), n, 0);
        const MatmulJob qkv[] = {{&w.wq, m_q.data()}, {&w.wk, m_k.data()}, {&w.wv, m_v.data()}};
        matmul_group(qkv, m_h.data(), n, m_pool, m_scratch);
        add_bias(m_q.data(), w.bq, n);
        add_bias(m_k.data(), w.bk, n);
        add_bias(m_v.data(), w.bv, n);
        rope(m_q.data(), n, h.n_head);
        rope(m_k.data(), n, h.n_head_kv);
        // Every layer, the last included, writes all n rows' keys and values into the cache before
        // any row is dropped, since later chunks attend to them.
        if (m_params.kv_type == KvType::F16) {
            const detail::AttentionKernels& kernels = detail::attention_kernels();
            kernels.from_f32(m_k.data(), &m_keys16[l][m_batch_position * kv_dim], n * kv_dim);
            kernels.from_f32(m_v.data(), &m_values16[l][m_batch_position * kv_dim], n * kv_dim);
        } else {
            std::copy(m_k.begin(), m_k.begin() + n * kv_dim,
                      m_keys[l].begin() + m_batch_position * kv_dim);
            std::copy(m_v.begin(), m_v.begin() + n * kv_dim,
                      m_values[l].begin() + m_batch_position * kv_dim);
        }
        // Only the last layer narrows to rows from first; earlier layers need every row, because
        // their outputs feed the next layer's keys and values.
        const size_t from = l + 1 == h.n_layer ? first : 0, rows = n - from;
        // A chunk without logits stops here; its last layer's cache rows are already written.
        if (rows == 0) break;
        float* x = &m_x[from * d];
        attention(l, from, rows, &m_q[from * q_dim], &m_attn[from * q_dim]);
        matmul(w.wo, &m_attn[from * q_dim], rows, m_tmp.data(), m_pool, m_scratch);
        for (size_t i = 0; i < rows * d; ++i) x[i] += m_tmp[i];

        // feed-forward: x += down(silu(gate(h)) ⊙ up(h)), h = norm(x)
        norm_rows(w.ffn_norm, m_h.data(), rows, from);
        const MatmulJob gate_up[] = {{&w.w_gate, m_gate.data()}, {&w.w_up, m_up.data()}};
        matmul_group(gate_up, m_h.data(), rows, m_pool, m_scratch);
        // silu_mul leaves its product in m_gate, which w_down then reads.
        m_pool.parallel_for(
            rows * h.n_ff,
            [&](size_t begin, size_t end) { silu_mul(&m_gate[begin], &m_up[begin], end - begin); },
            4096);
        matmul(w.w_down, m_gate.data(), rows, m_tmp.data(), m_pool, m_scratch);
        for (size_t i = 0; i < rows * d; ++i) x[i] += m_tmp[i];
    }

    // logits = W_out · norm(x) for the kept rows
    if (!logits_out) return;
    const size_t rows = n - first;
    // Kept rows are read from m_x at row first onward; m_h and logits_out are packed from row 0.
    norm_rows(m_model.output_norm(), m_h.data(), rows, first);
    matmul(m_model.output(), m_h.data(), rows, logits_out, m_pool, m_scratch);
}

Result<void> Context::decode(std::span<const TokenId> tokens, bool all_logits) {
    if (tokens.empty()) return error("decode: no tokens");
    const Hyperparameters& h = m_model.hparams();
    for (TokenId t : tokens)
        if (t < 0 || static_cast<size_t>(t) >= h.n_vocab)
            return error(fmt::format("decode: token {} is outside the vocabulary", t));
    if (m_position + tokens.size() > m_capacity) {
        // Grows to at least what is needed and otherwise doubles, capped at the training context.
        // Example: capacity 8192, position 8000 and 500 tokens ask for max(8500, min(train,
        // 16384)).
        const size_t wanted =
            std::max(m_position + tokens.size(), std::min(h.n_ctx_train, m_capacity * 2));
        TRY(reserve(wanted));
    }
    const size_t n_vocab = h.n_vocab;
    // Without all_logits, only the final chunk's last row is kept, so one row is enough.
    m_logit_rows = all_logits ? tokens.size() : 1;
    m_logits.resize(m_logit_rows * n_vocab);
    for (size_t start = 0; start < tokens.size(); start += m_params.n_batch) {
        const size_t n = std::min(m_params.n_batch, tokens.size() - start);
        // Set before each chunk so that rope, attention and the cache writes in forward place the
        // chunk after every earlier token.
        m_batch_position = m_position;
        const bool last_chunk = start + n == tokens.size();
        if (all_logits) {
            // Each chunk's logits go to its own rows, from start·n_vocab on.
            forward(tokens.subspan(start, n), true, &m_logits[start * n_vocab]);
        } else if (last_chunk) {
            forward(tokens.subspan(start, n), false, m_logits.data());
        } else {
            // Earlier chunks pass no output, so forward skips the last layer's rows past the cache
            // write and skips the output projection.
            forward(tokens.subspan(start, n), false, nullptr);
        }
        m_position += n;
    }
    return {};
}

std::span<const float> Context::logits() const {
    const size_t n_vocab = m_model.hparams().n_vocab;
    // The last kept row, which holds the final token's logits in both modes.
    return {m_logits.data() + (m_logit_rows - 1) * n_vocab, n_vocab};
}

std::span<const float> Context::logits_at(size_t i) const {
    const size_t n_vocab = m_model.hparams().n_vocab;
    return {m_logits.data() + i * n_vocab, n_vocab};
}

}  // namespace ml::gguf
