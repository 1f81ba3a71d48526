// Matrix products: MatMul (batched, broadcasting) and Gemm.
#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/activation.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/gemm.h"
#include "ml/onnx/ops/matmul_shape.h"
#include "ml/onnx/ops/packed_gemm.h"
#include "ml/onnx/ops/register.h"
#include "ml/onnx/ops/sibling_products.h"

namespace ml::onnx::ops {

// Axes are read from the end. The last two axes of each side give m x k and k x n. A rank-1 A
// becomes one row (m = 1), and a rank-1 B becomes one column (n = 1). Any axes before those are
// batch axes and are broadcast together. Example: a = [2,3,4] and b = [4] give m = 3, k = 4, n =
// 1, a_batch = [2], b_batch = [] and batch = [2], so out = [2,3].
Result<void> MatMulShape::plan(std::span<const int64_t> a, std::span<const int64_t> b) {
    // Rank-0 operands cannot take part in a matrix product, so both must have at least one axis.
    if (a.empty() || b.empty()) return error("inputs must have rank 1 or more");
    a_vector = a.size() == 1;
    b_vector = b.size() == 1;
    m = a_vector ? 1 : a[a.size() - 2];
    k = a.back();
    // kb is B's depth: the single axis of a vector, otherwise B's second-to-last axis. It must
    // equal A's last axis.
    const int64_t kb = b_vector ? b[0] : b[b.size() - 2];
    n = b_vector ? 1 : b.back();
    if (k != kb)
        return error(fmt::format("shapes [{}] and [{}] do not multiply", fmt::join(a, ","),
                                 fmt::join(b, ",")));
    // The batch part is everything except the one or two trailing matrix axes.
    a_batch.assign(a.begin(), a.end() - (a_vector ? 1 : 2));
    b_batch.assign(b.begin(), b.end() - (b_vector ? 1 : 2));
    // Any broadcast failure, such as batch axes 2 and 3, is returned unchanged through TRY.
    TRY(broadcast_shape(a_batch, b_batch, batch));
    out = batch;
    // Promoted axes are not kept in the output. For example, [3] x [3,5] gives [5], and [3] x [3]
    // gives a rank-0 result.
    if (!a_vector) out.push_back(m);
    if (!b_vector) out.push_back(n);
    return {};
}

namespace {

// Input 1 when it is a float matrix no graph input can replace, packed for packed_gemm (the
// kernel then reads only its type and shape); else empty.
PackedMatrix pack_constant(const BuildContext& context, bool transposed) {
    // A missing constant, a non-float B or a B of any rank other than 2 gives an empty
    // PackedMatrix. Callers treat an empty result as a request for the generic path.
    const Tensor* b = context.constant_input(1);
    if (!b || b->type() != DataType::Float || b->rank() != 2) return {};
    // When transposed, B is stored as n x k, so k comes from its second axis. The stored row
    // length passed below is still dim(1) in both layouts.
    const int64_t k = transposed ? b->dim(1) : b->dim(0);
    const int64_t n = transposed ? b->dim(0) : b->dim(1);
    auto packed = PackedMatrix::pack(b->data<float>().data(), k, n, b->dim(1), transposed);
    // Input 1 is marked as copied only when packing produced a result. A failed pack leaves the
    // input as it was.
    if (!packed.empty()) context.mark_copied(1);
    return packed;
}

class MatMulKernel final : public Kernel {
public:
    // The bias is copied into m_bias, and m_epilogue.bias points into that vector. m_bias must
    // therefore not be reassigned or resized after construction, or the pointer would dangle.
    MatMulKernel(PackedMatrix packed, const ProductEpilogue* epilogue)
        : m_packed(std::move(packed)) {
        if (!epilogue) return;
        if (epilogue->bias) {
            const auto bias = epilogue->bias->data<float>();
            m_bias.assign(bias.begin(), bias.end());
            m_epilogue.bias = m_bias.data();
        }
        m_epilogue.silu = epilogue->silu;
        m_gated = epilogue->gated;
    }

    // The shape is planned again on every run, so a kernel built once can accept inputs whose
    // shapes change between runs.
    Result<void> run(const KernelContext& context) override {
        const Tensor* a = context.input(0);
        const Tensor* b = context.input(1);
        if (!a || !b) return error("input is missing");
        if (a->type() != b->type()) return error("input types differ");
        TRY(m_shape.plan(a->shape(), b->shape()));
        Tensor& out = *context.output(0);
        out.reset(a->type(), m_shape.out);
        const int64_t m = m_shape.m, n = m_shape.n, k = m_shape.k;
        // A gated epilogue multiplies each output element by the matching element of input 2. That
        // is why input 2 must be float and have exactly the output's shape, and why its row stride
        // is n.
        if (m_gated) {
            const Tensor* gate = context.input(2);
            if (!gate || gate->type() != DataType::Float || gate->shape() != out.shape())
                return error("the fused factor does not match the product");
            m_epilogue.factor = gate->data<float>().data();
            m_epilogue.factor_stride = n;
        }
        // The packed path reads only A's data; B's data is already inside m_packed.
        if (!m_packed.empty() && a->type() == DataType::Float) {
            // B is one matrix, so A's leading dimensions are more rows of one product.
            const int64_t rows = n > 0 ? out.size() / n : 0;
            packed_gemm(rows, a->data<float>().data(), k, m_packed, out.data<float>().data(), n,
                        1.0f, 0.0f, context.threads, packed_gemm_best(), m_epilogue);
            return {};
        }
        // The epilogue arithmetic works only on floats, so a non-float input with a fused epilogue
        // is refused.
        if (!m_epilogue.empty() && a->type() != DataType::Float)
            return error("a fused epilogue needs float inputs");
        if (a->type() == DataType::Float) {
            const float* pa = a->data<float>().data();
            const float* pb = b->data<float>().data();
            float* pc = out.data<float>().data();
            // The vector is cleared rather than rebuilt, so its capacity is reused from run to
            // run.
            m_products.clear();
            for_each_broadcast_element<2>(
                m_shape.batch,
                {std::span<const int64_t>(m_shape.a_batch),
                 std::span<const int64_t>(m_shape.b_batch)},
                [&](int64_t o, const std::array<int64_t, 2>& at) {
                    // For output batch element o, at[0] and at[1] are the batch indices into A and
                    // B. Each of these picks one whole m x k, k x n or m x n matrix. Where a side
                    // is broadcast, the same matrix is reused for several o.
                    m_products.push_back({pa + at[0] * m * k, pb + at[1] * k * n, pc + o * m * n});
                });
            GemmShape shape;
            shape.m = m;
            shape.n = n;
            shape.k = k;
            // All three matrices are dense and row-major, so each leading dimension is the row
            // length.
            shape.lda = k;
            shape.ldb = n;
            shape.ldc = n;
            gemm_batch(shape, m_products, context.threads);
            // The generic gemm path does not apply the epilogue, so it is applied afterwards over
            // the finished output.
            finish(out);
            return {};
        }
        // Non-float numeric types use a plain triple loop. The sum builds up in T itself, and no
        // epilogue can reach this point.
        return dispatch_numeric(a->type(), [&]<class T>() -> Result<void> {
            const T* pa = a->data<T>().data();
            const T* pb = b->data<T>().data();
            T* pc = out.data<T>().data();
            for_each_broadcast_element<2>(m_shape.batch,
                                          {std::span<const int64_t>(m_shape.a_batch),
                                           std::span<const int64_t>(m_shape.b_batch)},
                                          [&](int64_t o, const std::array<int64_t, 2>& at) {
                                              const T* x = pa + at[0] * m * k;
                                              const T* y = pb + at[1] * k * n;
                                              T* z = pc + o * m * n;
                                              for (int64_t i = 0; i < m; ++i)
                                                  for (int64_t j = 0; j < n; ++j) {
                                                      T sum = T(0);
                                                      for (int64_t p = 0; p < k; ++p)
                                                          sum += x[i * k + p] * y[p * n + j];
                                                      z[i * n + j] = sum;
                                                  }
                                          });
            return {};
        });
    }

private:
    // The fused epilogue over a product computed without the packed weight.
    void finish(Tensor& out) const {
        // Each row of n outputs gets bias, then SiLU, then the gated factor, in that order.
        if (m_epilogue.empty()) return;
        const int64_t n = m_shape.n;
        float* y = out.data<float>().data();
        // The n > 0 test matters. With n == 0 the step i += n would never move, and the loop would
        // not end.
        for (int64_t i = 0; n > 0 && i < out.size(); i += n) {
            if (m_epilogue.bias)
                for (int64_t j = 0; j < n; ++j) y[i + j] += m_epilogue.bias[j];
            if (m_epilogue.silu) silu_in_place(y + i, n);
            if (m_epilogue.factor)
                for (int64_t j = 0; j < n; ++j) y[i + j] *= m_epilogue.factor[i + j];
        }
    }

    // When empty, run falls back to the generic gemm or the loop path.
    const PackedMatrix m_packed;
    std::vector<float> m_bias;
    PackedEpilogue m_epilogue;  // points into m_bias and, during a run, at input 2
    bool m_gated = false;
    MatMulShape m_shape;
    // Each entry holds the A, B and C pointers of one batch matrix product.
    std::vector<GemmOperands> m_products;  // kept across runs
};

class GemmKernel final : public Kernel {
public:
    GemmKernel(float alpha, float beta, bool trans_a, bool trans_b, PackedMatrix packed)
        : m_alpha(alpha),
          m_beta(beta),
          m_trans_a(trans_a),
          m_trans_b(trans_b),
          m_packed(std::move(packed)) {}

    // The result is alpha times op(A) op(B), plus beta times C broadcast to [m, n]. op transposes
    // its operand when the matching flag is set.
    Result<void> run(const KernelContext& context) override {
        const Tensor* a = context.input(0);
        const Tensor* b = context.input(1);
        const Tensor* c = context.input(2);
        if (!a || !b) return error("input is missing");
        if (a->type() != DataType::Float || b->type() != DataType::Float ||
            (c && c->type() != DataType::Float))
            return error("only float tensors are supported");
        if (a->rank() != 2 || b->rank() != 2) return error("A and B must be matrices");
        // When transposed, A is stored as k x m and B as n x k, so m, k and n come from the
        // swapped axes.
        const int64_t m = m_trans_a ? a->dim(1) : a->dim(0);
        const int64_t k = m_trans_a ? a->dim(0) : a->dim(1);
        const int64_t kb = m_trans_b ? b->dim(1) : b->dim(0);
        const int64_t n = m_trans_b ? b->dim(0) : b->dim(1);
        if (k != kb) return error("A and B do not multiply");
        const int64_t out_shape[] = {m, n};
        Tensor& out = *context.output(0);
        out.reset(DataType::Float, out_shape);
        float* y = out.data<float>().data();
        // Beta stays 0 unless C is present and m_beta is non-zero. In that case C is copied into
        // the output first, and beta scales it inside the product.
        float beta = 0.0f;
        if (c && m_beta != 0.0f) {
            Shape shape;
            // C must broadcast to exactly [m, n]. For example, [n], [m,1], [1,n] and [1] are
            // accepted, but a rank-3 C gives a rank-3 shape and is refused.
            TRY(broadcast_shape(c->shape(), out_shape, shape));
            if (shape != Shape{m, n}) return error("C does not broadcast to the output");
            const float* pc = c->data<float>().data();
            for_each_broadcast_element<1>(
                out.shape(), {std::span<const int64_t>(c->shape())},
                [&](int64_t o, const std::array<int64_t, 1>& at) { y[o] = pc[at[0]]; });
            beta = m_beta;
        }
        // An empty output needs no arithmetic.
        if (m == 0 || n == 0) return {};
        // With k == 0 the product adds nothing, so only the beta-scaled copy of C is left.
        if (k == 0) {
            for (int64_t i = 0; i < m * n; ++i) y[i] *= beta;
            return {};
        }
        // m_packed exists only when transA is off, which is why A's stored row length dim(1) is a
        // valid lda here.
        if (!m_packed.empty()) {
            packed_gemm(m, a->data<float>().data(), a->dim(1), m_packed, y, n, m_alpha, beta,
                        context.threads);
            return {};
        }
        GemmShape shape;
        shape.m = m;
        shape.n = n;
        shape.k = k;
        // Leading dimensions are the stored row lengths, whatever the transpose flags are.
        shape.lda = a->dim(1);
        shape.ldb = b->dim(1);
        shape.ldc = n;
        shape.trans_a = m_trans_a;
        shape.trans_b = m_trans_b;
        shape.alpha = m_alpha;
        shape.beta = beta;
        const GemmOperands product{a->data<float>().data(), b->data<float>().data(), y};
        gemm_batch(shape, {&product, 1}, context.threads);
        return {};
    }

private:
    float m_alpha, m_beta;
    bool m_trans_a, m_trans_b;
    const PackedMatrix m_packed;  // B, when it is constant and A is not transposed
};

// Products of one input by weights side by side, computed into one scratch matrix whose column
// ranges are then each member's output.
class SiblingProductsKernel final : public Kernel {
public:
    // m_epilogue.bias points into m_bias. This is sound because m_bias is const and never
    // reallocated.
    SiblingProductsKernel(PackedMatrix packed, std::vector<int64_t> widths, std::vector<float> bias)
        : m_packed(std::move(packed)), m_widths(std::move(widths)), m_bias(std::move(bias)) {
        if (!m_bias.empty()) m_epilogue.bias = m_bias.data();
    }

    // A's last axis must equal the joined depth k, and every other axis counts as a row. One
    // packed product fills a rows x n scratch matrix. Each output then receives its own range of
    // columns.
    Result<void> run(const KernelContext& context) override {
        const Tensor* a = context.input(0);
        if (!a) return error("input is missing");
        if (a->type() != DataType::Float) return error("input types differ");
        const int64_t k = m_packed.k(), n = m_packed.n();
        if (a->rank() == 0 || a->shape().back() != k)
            return error(fmt::format("shapes [{}] and [{},{}] do not multiply",
                                     fmt::join(a->shape(), ","), k, m_widths.front()));
        // The max with 1 avoids dividing by zero when k is 0.
        const int64_t rows = a->size() / std::max<int64_t>(k, 1);
        // resize keeps the scratch capacity from earlier runs.
        m_scratch.resize(static_cast<std::size_t>(rows * n));
        if (k == 0)
            std::fill(m_scratch.begin(), m_scratch.end(), 0.0f);
        else
            packed_gemm(rows, a->data<float>().data(), k, m_packed, m_scratch.data(), n, 1.0f, 0.0f,
                        context.threads, packed_gemm_best(), m_epilogue);
        // The bias otherwise travels in the packed epilogue, which is skipped when k is 0, so it
        // is added by hand here.
        if (k == 0 && m_epilogue.bias)
            for (int64_t r = 0; r < rows; ++r)
                for (int64_t j = 0; j < n; ++j) m_scratch[r * n + j] += m_bias[j];
        Shape shape = a->shape();
        int64_t column = 0;
        // Example: widths {3,5} give n = 8. Output 0 receives columns 0–2 of each scratch row, and
        // output 1 receives columns 3–7. Each output keeps A's shape with its last axis replaced
        // by its width.
        for (std::size_t i = 0; i < m_widths.size(); ++i) {
            const int64_t width = m_widths[i];
            shape.back() = width;
            Tensor* out = context.output(i);
            // An absent output is skipped, but column still moves past its width, so later outputs
            // read the right columns.
            if (out) {
                out->reset(DataType::Float, shape);
                float* y = out->data<float>().data();
                for (int64_t r = 0; r < rows; ++r)
                    std::copy_n(m_scratch.data() + r * n + column, width, y + r * width);
            }
            column += width;
        }
        return {};
    }

private:
    const PackedMatrix m_packed;
    const std::vector<int64_t> m_widths;
    const std::vector<float> m_bias;  // one per column of all members, or empty
    PackedEpilogue m_epilogue;
    std::vector<float> m_scratch;  // rows x all members' columns, kept across runs
};

Result<std::unique_ptr<Kernel>> make_matmul(const BuildContext& context) {
    // B is packed untransposed, and the graph's fused epilogue, if any, is handed to the kernel.
    return std::make_unique<MatMulKernel>(pack_constant(context, false), context.epilogue);
}

Result<std::unique_ptr<Kernel>> make_gemm(const BuildContext& context) {
    const Node& node = context.node;
    // The defaults are alpha 1, beta 1 and no transposes. With transA set, B is never packed,
    // because the packed path expects an untransposed A.
    const bool trans_a = node.attribute_int("transA", 0) != 0;
    const bool trans_b = node.attribute_int("transB", 0) != 0;
    return std::make_unique<GemmKernel>(node.attribute_float("alpha", 1.0f),
                                        node.attribute_float("beta", 1.0f), trans_a, trans_b,
                                        trans_a ? PackedMatrix() : pack_constant(context, trans_b));
}

}  // namespace

Result<std::unique_ptr<Kernel>> make_sibling_products(std::span<const Tensor* const> weights,
                                                      std::span<const Tensor* const> biases) {
    // biases must have one slot per weight, and a slot may be null.
    if (weights.empty() || biases.size() != weights.size()) return error("no products to join");
    const int64_t k = weights.front()->dim(0);
    std::vector<int64_t> widths;
    int64_t n = 0;
    // The first bias sets the rule: either every weight has a bias or none does.
    const bool biased = biases.front() != nullptr;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const Tensor* w = weights[i];
        // Every weight must be a float matrix with the same number of rows k.
        if (w->type() != DataType::Float || w->rank() != 2 || w->dim(0) != k)
            return error("the joined weights differ in depth");
        const Tensor* b = biases[i];
        if ((b != nullptr) != biased ||
            (b && (b->type() != DataType::Float || b->rank() != 1 || b->dim(0) != w->dim(1))))
            return error("a joined bias does not match its weight");
        // The output widths are the weights' column counts. n is their total.
        widths.push_back(w->dim(1));
        n += w->dim(1);
    }
    // The weights are joined side by side into one k x n row-major matrix. Example: W0 [4,3] and
    // W1 [4,5] give rows of 8, with W0's row r followed by W1's row r.
    std::vector<float> joined(static_cast<std::size_t>(k * n));
    std::vector<float> bias;
    int64_t column = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const auto w = weights[i]->data<float>();
        for (int64_t r = 0; r < k; ++r)
            std::copy_n(w.data() + r * widths[i], widths[i], joined.data() + r * n + column);
        if (biased) {
            const auto b = biases[i]->data<float>();
            // The biases are concatenated in the same order as the columns, so index j matches
            // joined column j.
            bias.insert(bias.end(), b.begin(), b.end());
        }
        column += widths[i];
    }
    auto packed = PackedMatrix::pack(joined.data(), k, n, n, false);
    // An empty packed result is accepted only when the joined matrix has no elements.
    if (packed.empty() && k * n > 0) return error("the joined weights could not be packed");
    return std::make_unique<SiblingProductsKernel>(std::move(packed), std::move(widths),
                                                   std::move(bias));
}

void register_matmul(OperatorRegistry& registry) {
    // MatMul is registered from opset 1 and Gemm from opset 7.
    registry.add("", "MatMul", 1, make_matmul);
    registry.add("", "Gemm", 7, make_gemm);
}

}  // namespace ml::onnx::ops
