// LSTM: forward, reverse and bidirectional, both layouts, peepholes, clipping, sequence lengths.
// ref: ONNX operator LSTM, gates ordered i, o, f, c in W, R and B.
// com.microsoft DynamicQuantizeLSTM: the same with 8-bit W [dirs, input, 4H] and R [dirs, H, 4H]
// (scales and zero points per direction or per gate column); X and each step's H are quantised
// to uint8 on the fly and the products are exact integer sums, scaled back to float.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/gemm.h"
#include "ml/onnx/ops/int_gemm.h"
#include "ml/onnx/ops/quantize.h"
#include "ml/onnx/ops/register.h"
#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

// The functions a gate activation can take; Activation::apply runs the chosen one in place.
enum class ActivationKind {
    Sigmoid,
    Tanh,
    Relu,
    Affine,
    LeakyRelu,
    ThresholdedRelu,
    ScaledTanh,
    HardSigmoid,
    Elu,
    Softsign,
    Softplus
};

// One gate activation with its two parameters. alpha and beta matter only for the kinds whose
// formula uses them.
struct Activation {
    ActivationKind kind = ActivationKind::Sigmoid;
    float alpha = 0, beta = 0;

    // Overwrites n floats in place. Affine gives α·v+β, ScaledTanh α·tanh(β·v) and HardSigmoid
    // clamp(α·v+β, 0, 1). LeakyRelu and Elu scale the negative side by α, and ThresholdedRelu
    // keeps only values above α.
    void apply(float* v, int64_t n) const {
        switch (kind) {
            case ActivationKind::Sigmoid:
                for (int64_t i = 0; i < n; ++i) v[i] = 1.0f / (1.0f + std::exp(-v[i]));
                break;
            case ActivationKind::Tanh:
                for (int64_t i = 0; i < n; ++i) v[i] = std::tanh(v[i]);
                break;
            case ActivationKind::Relu:
                for (int64_t i = 0; i < n; ++i) v[i] = std::max(v[i], 0.0f);
                break;
            case ActivationKind::Affine:
                for (int64_t i = 0; i < n; ++i) v[i] = alpha * v[i] + beta;
                break;
            case ActivationKind::LeakyRelu:
                for (int64_t i = 0; i < n; ++i) v[i] = v[i] >= 0 ? v[i] : alpha * v[i];
                break;
            case ActivationKind::ThresholdedRelu:
                for (int64_t i = 0; i < n; ++i) v[i] = v[i] > alpha ? v[i] : 0.0f;
                break;
            case ActivationKind::ScaledTanh:
                for (int64_t i = 0; i < n; ++i) v[i] = alpha * std::tanh(beta * v[i]);
                break;
            case ActivationKind::HardSigmoid:
                for (int64_t i = 0; i < n; ++i) v[i] = std::clamp(alpha * v[i] + beta, 0.0f, 1.0f);
                break;
            case ActivationKind::Elu:
                for (int64_t i = 0; i < n; ++i)
                    v[i] = v[i] >= 0 ? v[i] : alpha * (std::exp(v[i]) - 1);
                break;
            case ActivationKind::Softsign:
                for (int64_t i = 0; i < n; ++i) v[i] = v[i] / (1 + std::abs(v[i]));
                break;
            case ActivationKind::Softplus:
                for (int64_t i = 0; i < n; ++i) v[i] = std::log1p(std::exp(v[i]));
                break;
        }
    }
};

// Parses one activation name, taking alpha and beta from the lists in order when it uses them.
Result<Activation> parse_activation(const std::string& name, const std::vector<float>& alphas,
                                    const std::vector<float>& betas, std::size_t& next_alpha,
                                    std::size_t& next_beta) {
    // uses is how many list entries a name takes: 1 takes an alpha, 2 takes an alpha and a beta.
    // The row's alpha and beta are the defaults when the lists run out.
    struct Row {
        const char* name;
        ActivationKind kind;
        int uses;
        float alpha, beta;
    };
    static constexpr Row kRows[] = {
        {"Sigmoid", ActivationKind::Sigmoid, 0, 0, 0},
        {"Tanh", ActivationKind::Tanh, 0, 0, 0},
        {"Relu", ActivationKind::Relu, 0, 0, 0},
        {"Affine", ActivationKind::Affine, 2, 1.0f, 0.0f},
        {"LeakyRelu", ActivationKind::LeakyRelu, 1, 0.01f, 0},
        {"ThresholdedRelu", ActivationKind::ThresholdedRelu, 1, 1.0f, 0},
        {"ScaledTanh", ActivationKind::ScaledTanh, 2, 1.0f, 1.0f},
        {"HardSigmoid", ActivationKind::HardSigmoid, 2, 0.2f, 0.5f},
        {"Elu", ActivationKind::Elu, 1, 1.0f, 0},
        {"Softsign", ActivationKind::Softsign, 0, 0, 0},
        {"Softplus", ActivationKind::Softplus, 0, 0, 0},
    };
    // The alpha and beta lists are shared by all names and consumed in order. For LeakyRelu, Tanh,
    // ScaledTanh with alphas {0.1, 2} and betas {0.5}, LeakyRelu takes 0.1 and ScaledTanh takes 2
    // and 0.5.
    for (const Row& row : kRows) {
        if (name != row.name) continue;
        Activation a{row.kind, row.alpha, row.beta};
        if (row.uses >= 1 && next_alpha < alphas.size()) a.alpha = alphas[next_alpha++];
        if (row.uses >= 2 && next_beta < betas.size()) a.beta = betas[next_beta++];
        return a;
    }
    return error(fmt::format("unsupported activation '{}'", name));
}

enum class Direction { Forward, Reverse, Bidirectional };

// Per-node settings parsed once by make_lstm_kernel and read on every run. hidden_size is always
// positive here; layout 1 means batch-first tensors.
struct LstmAttributes {
    Direction direction = Direction::Forward;
    int64_t hidden_size = 0;
    int64_t layout = 0;
    float clip = 0;                       // 0: none
    std::vector<Activation> activations;  // three per direction: f, g, h
};

// Quantised weights, transposed to one packed row per gate column: [dirs][4H][kp].
struct QuantizedLstmWeights {
    // Padded length of one packed row for W and for R, from int_gemm_padded. Entries past the
    // input or hidden size stay zero.
    int64_t kp_input = 0, kp_hidden = 0;
    // Each of W and R as int8 when its weights are int8 without zero points, else as int16.
    std::vector<int16_t> w, r;
    std::vector<int8_t> w8, r8;
    std::vector<float> w_scale, r_scale;  // [dirs][4H]
    const Tensor* source_w = nullptr;     // the tensors packed, to repack when they change
    const Tensor* source_r = nullptr;
};

// Holds packed quantised weights between runs, plus scratch buffers reused by every run to avoid
// reallocating. m_h and m_c carry each direction's state through the steps.
class LstmKernel final : public Kernel {
public:
    LstmKernel(LstmAttributes attributes, bool quantized, bool constant_weights)
        : m_a(std::move(attributes)),
          m_quantized(quantized),
          m_constant_weights(constant_weights) {}

    // Work happens in this order: validate, pack quantised weights, check the optional inputs,
    // reorder the input, then for each direction load initial states and run run_direction, and
    // finally copy out the results.
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* w = context.input(1);
        const Tensor* r = context.input(2);
        if (!x || !w || !r) return error("input is missing");
        // Only the first eight inputs are type-checked here; scales and zero points (8 to 11) are
        // checked while packing. sequence_lens (4) and quantised W and R are integer.
        for (std::size_t i = 0; i < std::min<std::size_t>(context.input_count(), 8); ++i) {
            const Tensor* t = context.input(i);
            const bool integer = i == 4 || (m_quantized && (i == 1 || i == 2));
            if (t && !integer && t->type() != DataType::Float)
                return error("only float tensors are supported");
        }
        if (x->rank() != 3 || w->rank() != 3 || r->rank() != 3)
            return error("X, W and R must be 3-D");
        m_threads = context.threads;
        const int64_t dirs = m_a.direction == Direction::Bidirectional ? 2 : 1;
        const int64_t hidden = m_a.hidden_size;
        const bool batch_first = m_a.layout == 1;
        const int64_t seq = batch_first ? x->dim(1) : x->dim(0);
        const int64_t batch = batch_first ? x->dim(0) : x->dim(1);
        const int64_t input = x->dim(2);
        // Quantised weights are laid out [dirs, input, 4H] and [dirs, H, 4H], while float ones are
        // [dirs, 4H, input] and [dirs, 4H, H].
        if (m_quantized) {
            if (w->dim(0) != dirs || w->dim(1) != input || w->dim(2) != 4 * hidden)
                return error("W shape does not fit");
            if (r->dim(0) != dirs || r->dim(1) != hidden || r->dim(2) != 4 * hidden)
                return error("R shape does not fit");
            TRY(pack_quantized(context, *w, *r, dirs, input));
        } else {
            if (w->dim(0) != dirs || w->dim(1) != 4 * hidden || w->dim(2) != input)
                return error("W shape does not fit");
            if (r->dim(0) != dirs || r->dim(1) != 4 * hidden || r->dim(2) != hidden)
                return error("R shape does not fit");
        }
        const Tensor* b = context.input(3);
        const Tensor* lengths = context.input(4);
        const Tensor* h0 = context.input(5);
        const Tensor* c0 = context.input(6);
        const Tensor* p = context.input(7);
        // For each direction, B holds 4H input biases followed by 4H recurrent biases. P holds 3H
        // peephole weights for the i, o and f gates.
        if (b && b->size() != dirs * 8 * hidden) return error("B shape does not fit");
        if (p && p->size() != dirs * 3 * hidden) return error("P shape does not fit");
        if (h0 && h0->size() != dirs * batch * hidden) return error("initial_h shape does not fit");
        if (c0 && c0->size() != dirs * batch * hidden) return error("initial_c shape does not fit");
        // Every batch entry defaults to the full sequence. With seq 3 and lengths {3,1}, entry 1
        // is updated only at t = 0.
        m_lengths.assign(static_cast<std::size_t>(batch), seq);
        if (lengths) {
            if (lengths->type() != DataType::Int32 || lengths->size() != batch)
                return error("sequence_lens must be int32 of the batch size");
            for (int64_t i = 0; i < batch; ++i) {
                const int32_t n = lengths->data<int32_t>()[i];
                if (n < 0 || n > seq) return error("sequence length out of range");
                m_lengths[i] = n;
            }
        }

        // Work in the sequence-first layout; batch-first input is reordered once.
        const float* xs = x->data<float>().data();
        // Row (n, t) moves to row (t, n). With batch 2 and seq 3, entry 1 at step 0 moves from row
        // 3 to row 1.
        if (batch_first) {
            m_x.resize(static_cast<std::size_t>(seq * batch * input));
            for (int64_t n = 0; n < batch; ++n)
                for (int64_t t = 0; t < seq; ++t)
                    std::memcpy(&m_x[(t * batch + n) * input], xs + (n * seq + t) * input,
                                static_cast<std::size_t>(input) * sizeof(float));
            xs = m_x.data();
        }
        // Y is zeroed so that steps past a sequence's length stay zero in the output.
        m_y.assign(static_cast<std::size_t>(seq * dirs * batch * hidden), 0.0f);
        m_h.resize(static_cast<std::size_t>(dirs * batch * hidden));
        m_c.resize(m_h.size());
        for (int64_t d = 0; d < dirs; ++d) {
            for (int64_t n = 0; n < batch; ++n) {
                // Initial states follow the layout too: [dirs, batch, H] or [batch, dirs, H].
                const int64_t from = (batch_first ? n * dirs + d : d * batch + n) * hidden;
                const int64_t to = (d * batch + n) * hidden;
                for (int64_t k = 0; k < hidden; ++k) {
                    m_h[to + k] = h0 ? h0->data<float>()[from + k] : 0.0f;
                    m_c[to + k] = c0 ? c0->data<float>()[from + k] : 0.0f;
                }
            }
            // The second direction of a bidirectional node runs backwards, just as the reverse
            // direction does.
            const bool reverse = m_a.direction == Direction::Reverse || d == 1;
            run_direction(d, reverse, xs, seq, batch, input, *w, *r, b, p);
        }
        write_outputs(context, seq, batch, dirs);
        return {};
    }

private:
    // Transposes, pads and offsets W and R into m_q with one float scale per gate column. This is
    // skipped when the weights are constant and are the same tensor objects packed last time.
    Result<void> pack_quantized(const KernelContext& context, const Tensor& w, const Tensor& r,
                                int64_t dirs, int64_t input) {
        QuantizedLstmWeights& q = m_q;
        if (m_constant_weights && q.source_w == &w && q.source_r == &r) return {};
        const int64_t hidden = m_a.hidden_size, g4 = 4 * hidden;
        auto pack = [&](const Tensor& t, const Tensor* scale, const Tensor* zero, int64_t rows,
                        int64_t& kp, std::vector<int16_t>& packed, std::vector<int8_t>& packed8,
                        std::vector<float>& scales) -> Result<void> {
            if (!scale) return error("a weight scale is missing");
            if (scale->type() != DataType::Float) return error("weight scales must be float");
            // There is one scale per direction or one per gate column. With dirs 2 and H 3 (so 4H
            // is 12), 2 scales mean per direction and 24 mean per column; any other count fails.
            const int64_t per = scale->size() == dirs ? 1 : g4;
            if (scale->size() != dirs * per) return error("weight scales do not fit");
            if (zero && zero->type() != t.type())
                return error("zero points must have the weight type");
            TRY(read_zero_points(zero, dirs * per, "weight zero point", m_zero));
            TRY(widen_8bit(t, "weights", m_wide));
            kp = int_gemm_padded(rows);
            // Weights stay int8 only when they are int8 and every zero point is 0, so subtracting
            // changes nothing. Otherwise int16 holds the weight minus its zero point, e.g. uint8
            // 200 with zero point 128 gives 72.
            const bool narrow =
                t.type() == DataType::Int8 &&
                std::all_of(m_zero.begin(), m_zero.end(), [](int32_t z) { return z == 0; });
            packed.assign(narrow ? 0 : static_cast<std::size_t>(dirs * g4 * kp), 0);
            packed8.assign(narrow ? static_cast<std::size_t>(dirs * g4 * kp) : 0, 0);
            scales.resize(static_cast<std::size_t>(dirs * g4));
            for (int64_t d = 0; d < dirs; ++d)
                for (int64_t g = 0; g < g4; ++g) {
                    const auto at = static_cast<std::size_t>(d * per + (per == 1 ? 0 : g));
                    scales[static_cast<std::size_t>(d * g4 + g)] = scale->data<float>()[at];
                    for (int64_t k = 0; k < rows; ++k) {
                        // The source is [dirs][rows][4H]. Column g of direction d becomes packed
                        // row d·4H + g, element k, and the padding past rows stays zero from
                        // assign.
                        const auto to = static_cast<std::size_t>((d * g4 + g) * kp + k);
                        const int32_t v =
                            m_wide[static_cast<std::size_t>((d * rows + k) * g4 + g)] - m_zero[at];
                        if (narrow)
                            packed8[to] = static_cast<int8_t>(v);
                        else
                            packed[to] = static_cast<int16_t>(v);
                    }
                }
            return {};
        };
        TRY(pack(w, context.input(8), context.input(9), input, q.kp_input, q.w, q.w8, q.w_scale));
        TRY(pack(r, context.input(10), context.input(11), hidden, q.kp_hidden, q.r, q.r8,
                 q.r_scale));
        // The sources are recorded only after both packs succeed, so a failed pack is attempted
        // again on the next run.
        q.source_w = &w;
        q.source_r = &r;
        // The widened copy is only scratch for packing, so its memory is released.
        m_wide.clear();
        m_wide.shrink_to_fit();
        return {};
    }

    // One operand of a quantised product: its rows quantised to uint8 over all of them, then
    // widened less the zero point into rows of kp.
    struct QuantizedRows {
        DynamicQuantization quant;
        std::vector<uint8_t> bytes;
        std::vector<int16_t> packed;
    };

    void quantize_rows(const float* v, int64_t rows, int64_t cols, int64_t kp,
                       QuantizedRows& q) const {
        const std::span<const float> values(v, static_cast<std::size_t>(rows * cols));
        // One scale and zero point cover the whole block, not each row. That is why each column's
        // sums are rescaled by the single v.quant.scale.
        q.quant = dynamic_quantization(values, m_threads);
        q.bytes.resize(values.size());
        quantize_uint8(values, q.quant, q.bytes, m_threads);
        q.packed.assign(static_cast<std::size_t>(rows * kp), 0);
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t k = 0; k < cols; ++k)
                q.packed[static_cast<std::size_t>(i * kp + k)] = static_cast<int16_t>(
                    q.bytes[static_cast<std::size_t>(i * cols + k)] - q.quant.zero_point);
    }

    // Gate columns [j0, j1) of out[i][g] (+)= Σ_k v[i][k] · weight[g][k] on the calling thread;
    // the weights are `wide` or, when that is empty, `narrow`, from row `offset` on. `sums`
    // holds rows × 4H.
    void scaled_columns(const QuantizedRows& v, int64_t rows, const std::vector<int16_t>& wide,
                        const std::vector<int8_t>& narrow, int64_t offset, const float* scales,
                        int64_t kp, int64_t j0, int64_t j1, int32_t* sums, float* out,
                        bool accumulate) const {
        const int64_t g4 = 4 * m_a.hidden_size;
        // int_gemm writes the integer sums for columns [j0, j1) into sums with a row stride of 4H.
        // The weight rows it reads start at packed row offset + j0.
        if (wide.empty())
            int_gemm(rows, j1 - j0, kp, v.packed.data(), narrow.data() + (offset + j0) * kp,
                     sums + j0, g4, nullptr);
        else
            int_gemm(rows, j1 - j0, kp, v.packed.data(), wide.data() + (offset + j0) * kp,
                     sums + j0, g4, nullptr);
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t g = j0; g < j1; ++g) {
                // Each sum is scaled by the input scale times that column's weight scale: a sum of
                // 100 with scales 0.02 and 0.5 gives 1.0. With accumulate, the value is added onto
                // what out already holds.
                const float value =
                    static_cast<float>(sums[i * g4 + g]) * v.quant.scale * scales[g];
                out[i * g4 + g] = accumulate ? out[i * g4 + g] + value : value;
            }
    }

    // Calls fn(j0, j1) over the 4H gate columns: spread over the threads when the product is
    // large enough, whole columns to each so each reads only its part of the weights.
    template <class Fn>
    void over_columns(int64_t work, const Fn& fn) const {
        const int64_t g4 = 4 * m_a.hidden_size;
        // Work stays on the calling thread when there is no pool, one thread, work below
        // kIntGemmThreadedWork, or fewer than four columns per thread.
        if (!m_threads || m_threads->size() < 2 || work < kIntGemmThreadedWork ||
            g4 < static_cast<int64_t>(4 * m_threads->size()))
            return fn(int64_t{0}, g4);
        // Each task gets a disjoint column range, so threads write separate parts of sums and out
        // without locking.
        m_threads->parallel_for(
            static_cast<std::size_t>(g4),
            [&](std::size_t begin, std::size_t end) {
                fn(static_cast<int64_t>(begin), static_cast<int64_t>(end));
            },
            16);
    }

    // out[i][g] (+)= Σ_k v[i][k] · weight[g][k] with v quantised to uint8 over all its rows;
    // the weights are `wide` or, when that is empty, `narrow`, from row `offset` on.
    void quantized_product(const float* v, int64_t rows, int64_t cols,
                           const std::vector<int16_t>& wide, const std::vector<int8_t>& narrow,
                           int64_t offset, const float* scales, int64_t kp, float* out,
                           bool accumulate) {
        const int64_t g4 = 4 * m_a.hidden_size;
        // m_input_rows is scratch reused by every call and quantised afresh each time, so the
        // scale follows the current values.
        quantize_rows(v, rows, cols, kp, m_input_rows);
        m_sums.resize(static_cast<std::size_t>(rows * g4));
        over_columns(rows * g4 * kp, [&](int64_t j0, int64_t j1) {
            scaled_columns(m_input_rows, rows, wide, narrow, offset, scales, kp, j0, j1,
                           m_sums.data(), out, accumulate);
        });
    }

    // A one-step sequence: its input and recurrent products do not depend on each other, so
    // both go over the threads in one pass. Writes the input part to `gates_x` and the
    // recurrent part to `gates_h`.
    void quantized_step_products(const float* x, const float* h, int64_t batch, int64_t input,
                                 int64_t d, float* gates_x, float* gates_h) {
        const int64_t hidden = m_a.hidden_size, g4 = 4 * hidden;
        const QuantizedLstmWeights& q = m_q;
        // Input and hidden rows and their sums use separate scratch, so the two products over the
        // same column range do not overwrite each other.
        quantize_rows(x, batch, input, q.kp_input, m_input_rows);
        quantize_rows(h, batch, hidden, q.kp_hidden, m_hidden_rows);
        m_sums.resize(static_cast<std::size_t>(batch * g4));
        m_hidden_sums.resize(m_sums.size());
        over_columns(batch * g4 * (q.kp_input + q.kp_hidden), [&](int64_t j0, int64_t j1) {
            // Both products are written with accumulate false; run_direction adds gates_h onto the
            // step's gates.
            scaled_columns(m_input_rows, batch, q.w, q.w8, d * g4, q.w_scale.data() + d * g4,
                           q.kp_input, j0, j1, m_sums.data(), gates_x, false);
            scaled_columns(m_hidden_rows, batch, q.r, q.r8, d * g4, q.r_scale.data() + d * g4,
                           q.kp_hidden, j0, j1, m_hidden_sums.data(), gates_h, false);
        });
    }

    // The input part of every step comes from one product, and biases are added once. Then, for
    // each step, the recurrent product on the current h is added, the gates are applied per batch
    // entry, hs and cs are updated in place, and Y is written.
    void run_direction(int64_t d, bool reverse, const float* xs, int64_t seq, int64_t batch,
                       int64_t input, const Tensor& w, const Tensor& r, const Tensor* b,
                       const Tensor* p) {
        const int64_t hidden = m_a.hidden_size, g4 = 4 * hidden;
        const float* wd = m_quantized ? nullptr : w.data<float>().data() + d * g4 * input;
        const float* rd = m_quantized ? nullptr : r.data<float>().data() + d * g4 * hidden;
        // Input contributions of every step in one product: [seq*batch, 4H].
        m_gates_x.resize(static_cast<std::size_t>(seq * batch * g4));
        float* hs = m_h.data() + d * batch * hidden;
        float* cs = m_c.data() + d * batch * hidden;
        // A single step (a decoder's) takes both products in one pass; its recurrent part
        // waits in m_gates_h.
        const bool one_pass = m_quantized && seq == 1;
        if (one_pass) {
            m_gates_h.resize(static_cast<std::size_t>(batch * g4));
            quantized_step_products(xs, hs, batch, input, d, m_gates_x.data(), m_gates_h.data());
        } else if (m_quantized)
            quantized_product(xs, seq * batch, input, m_q.w, m_q.w8, d * g4,
                              m_q.w_scale.data() + d * g4, m_q.kp_input, m_gates_x.data(), false);
        else
            gemm_bt(seq * batch, g4, input, xs, input, wd, input, m_gates_x.data(), g4, false);
        // Both biases are folded into the input part, once per row, so each step only adds the
        // recurrent product on top.
        if (b) {
            const float* wb = b->data<float>().data() + d * 2 * g4;
            const float* rb = wb + g4;
            for (int64_t row = 0; row < seq * batch; ++row)
                for (int64_t k = 0; k < g4; ++k) m_gates_x[row * g4 + k] += wb[k] + rb[k];
        }
        const float* peep = p ? p->data<float>().data() + d * 3 * hidden : nullptr;
        const Activation& f = m_a.activations[d * 3];
        const Activation& g = m_a.activations[d * 3 + 1];
        const Activation& h = m_a.activations[d * 3 + 2];
        m_gates.resize(static_cast<std::size_t>(batch * g4));
        const int64_t dirs = m_a.direction == Direction::Bidirectional ? 2 : 1;
        for (int64_t step = 0; step < seq; ++step) {
            // Reverse runs start at t = seq−1 and count down.
            const int64_t t = reverse ? seq - 1 - step : step;
            std::memcpy(m_gates.data(), &m_gates_x[t * batch * g4],
                        static_cast<std::size_t>(batch * g4) * sizeof(float));
            if (one_pass)
                for (int64_t k = 0; k < batch * g4; ++k) m_gates[k] += m_gates_h[k];
            else if (m_quantized)
                quantized_product(hs, batch, hidden, m_q.r, m_q.r8, d * g4,
                                  m_q.r_scale.data() + d * g4, m_q.kp_hidden, m_gates.data(), true);
            else
                gemm_bt(batch, g4, hidden, hs, hidden, rd, hidden, m_gates.data(), g4, true);
            for (int64_t n = 0; n < batch; ++n) {
                // An entry whose sequence has ended keeps the h and c of its last valid step,
                // which become Y_h and Y_c, and its Y rows stay zero. In reverse with seq 4 and
                // length 2, t = 3 and t = 2 are skipped and t = 1 starts from the initial state.
                if (t >= m_lengths[n]) continue;
                // A gate row holds i, o, f and c, H values each.
                float* gi = m_gates.data() + n * g4;
                float* go = gi + hidden;
                float* gf = go + hidden;
                float* gc = gf + hidden;
                float* hn = hs + n * hidden;
                float* cn = cs + n * hidden;
                // The input and forget gates see the previous cell state. The output gate's
                // peephole uses the new cell state, after the update below.
                if (peep) {
                    for (int64_t k = 0; k < hidden; ++k) {
                        gi[k] += peep[k] * cn[k];
                        gf[k] += peep[2 * hidden + k] * cn[k];
                    }
                }
                clip(gi, hidden);
                clip(gf, hidden);
                clip(gc, hidden);
                f.apply(gi, hidden);
                f.apply(gf, hidden);
                g.apply(gc, hidden);
                // New cell state: c = f·c + i·g, element by element.
                for (int64_t k = 0; k < hidden; ++k) cn[k] = gf[k] * cn[k] + gi[k] * gc[k];
                if (peep)
                    for (int64_t k = 0; k < hidden; ++k) go[k] += peep[hidden + k] * cn[k];
                clip(go, hidden);
                f.apply(go, hidden);
                // h = o · h(c), computed in place in hs so that the next step's recurrent product
                // reads the new state.
                std::memcpy(hn, cn, static_cast<std::size_t>(hidden) * sizeof(float));
                h.apply(hn, hidden);
                for (int64_t k = 0; k < hidden; ++k) hn[k] *= go[k];
                // m_y is ordered [seq][dirs][batch][H]; write_outputs reorders it for the
                // batch-first layout.
                std::memcpy(&m_y[((t * dirs + d) * batch + n) * hidden], hn,
                            static_cast<std::size_t>(hidden) * sizeof(float));
            }
        }
    }

    void clip(float* v, int64_t n) const {
        // A clip of zero or below means no clipping. Clipping runs before each gate's activation.
        if (m_a.clip <= 0) return;
        for (int64_t k = 0; k < n; ++k) v[k] = std::clamp(v[k], -m_a.clip, m_a.clip);
    }

    // Y, Y_h and Y_c are written only when the node asks for them; a null output is skipped.
    void write_outputs(const KernelContext& context, int64_t seq, int64_t batch, int64_t dirs) {
        const int64_t hidden = m_a.hidden_size;
        const bool batch_first = m_a.layout == 1;
        if (Tensor* y = context.output(0)) {
            // Layout 0 gives Y as [seq, dirs, batch, H] and layout 1 gives [batch, seq, dirs, H].
            const int64_t shape[] = {batch_first ? batch : seq, batch_first ? seq : dirs,
                                     batch_first ? dirs : batch, hidden};
            y->reset(DataType::Float, shape);
            float* out = y->data<float>().data();
            for (int64_t t = 0; t < seq; ++t)
                for (int64_t d = 0; d < dirs; ++d)
                    for (int64_t n = 0; n < batch; ++n) {
                        const int64_t to =
                            batch_first ? ((n * seq + t) * dirs + d) : ((t * dirs + d) * batch + n);
                        std::memcpy(out + to * hidden, &m_y[((t * dirs + d) * batch + n) * hidden],
                                    static_cast<std::size_t>(hidden) * sizeof(float));
                    }
        }
        // Final states are [dirs, batch, H] in layout 0 and [batch, dirs, H] in layout 1.
        auto write_state = [&](Tensor* out, const std::vector<float>& state) {
            if (!out) return;
            const int64_t shape[] = {batch_first ? batch : dirs, batch_first ? dirs : batch,
                                     hidden};
            out->reset(DataType::Float, shape);
            float* dst = out->data<float>().data();
            for (int64_t d = 0; d < dirs; ++d)
                for (int64_t n = 0; n < batch; ++n) {
                    const int64_t to = batch_first ? n * dirs + d : d * batch + n;
                    std::memcpy(dst + to * hidden, &state[(d * batch + n) * hidden],
                                static_cast<std::size_t>(hidden) * sizeof(float));
                }
        };
        write_state(context.output(1), m_h);
        write_state(context.output(2), m_c);
    }

    LstmAttributes m_a;
    bool m_quantized;
    bool m_constant_weights;
    ml::ThreadPool* m_threads = nullptr;
    QuantizedLstmWeights m_q;
    std::vector<int32_t> m_zero, m_sums, m_hidden_sums;
    std::vector<int16_t> m_wide;
    QuantizedRows m_input_rows, m_hidden_rows;
    std::vector<int64_t> m_lengths;
    std::vector<float> m_x, m_y, m_h, m_c, m_gates_x, m_gates, m_gates_h;
};

Result<std::unique_ptr<Kernel>> make_lstm_kernel(const BuildContext& context, bool quantized) {
    const Node& node = context.node;
    LstmAttributes a;
    const std::string direction = node.attribute_string("direction", "forward");
    if (direction == "forward")
        a.direction = Direction::Forward;
    else if (direction == "reverse")
        a.direction = Direction::Reverse;
    else if (direction == "bidirectional")
        a.direction = Direction::Bidirectional;
    else
        return error(fmt::format("unsupported direction '{}'", direction));
    a.hidden_size = node.attribute_int("hidden_size", 0);
    if (a.hidden_size <= 0) return error("hidden_size is required");
    a.layout = node.attribute_int("layout", 0);
    a.clip = node.attribute_float("clip", 0.0f);
    // Coupled input and forget gates are left out until a model needs them.
    if (node.attribute_int("input_forget", 0) != 0) return error("input_forget is not supported");
    const int dirs = a.direction == Direction::Bidirectional ? 2 : 1;
    std::vector<std::string> names;
    if (const Attribute* list = node.attribute("activations")) names = list->strings;
    // With no list given, each direction uses Sigmoid for f, Tanh for g and Tanh for h.
    if (names.empty())
        for (int d = 0; d < dirs; ++d) names.insert(names.end(), {"Sigmoid", "Tanh", "Tanh"});
    if (names.size() != static_cast<std::size_t>(3 * dirs))
        return error("activations must name three functions per direction");
    std::vector<float> alphas, betas;
    if (const Attribute* list = node.attribute("activation_alpha")) alphas = list->floats;
    if (const Attribute* list = node.attribute("activation_beta")) betas = list->floats;
    std::size_t next_alpha = 0, next_beta = 0;
    for (const auto& name : names)
        a.activations.push_back(TRY(parse_activation(name, alphas, betas, next_alpha, next_beta)));
    // Packed weights are reused across runs only by the quantised kernel. This happens only when
    // every given W, R, scale and zero-point input is a constant; a single non-constant one makes
    // every run repack.
    bool constant = quantized;
    for (std::size_t i : {1, 2, 8, 9, 10, 11}) {
        const bool given = i < node.inputs.size() && !node.inputs[i].empty();
        if (given && !context.constant_input(i)) constant = false;
    }
    return std::make_unique<LstmKernel>(std::move(a), quantized, constant);
}

Result<std::unique_ptr<Kernel>> make_lstm(const BuildContext& context) {
    return make_lstm_kernel(context, false);
}

Result<std::unique_ptr<Kernel>> make_dynamic_quantize_lstm(const BuildContext& context) {
    return make_lstm_kernel(context, true);
}

}  // namespace

// LSTM is registered in the default domain from opset 7 and the quantised form in the
// com.microsoft domain; both share LstmKernel.
void register_lstm(OperatorRegistry& registry) {
    registry.add("", "LSTM", 7, make_lstm);
    registry.add("com.microsoft", "DynamicQuantizeLSTM", 1, make_dynamic_quantize_lstm);
}

}  // namespace ml::onnx::ops
