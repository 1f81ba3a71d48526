// Linear quantisation and integer products: QuantizeLinear, DequantizeLinear,
// DynamicQuantizeLinear, MatMulInteger.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/int_gemm.h"
#include "ml/onnx/ops/matmul_shape.h"
#include "ml/onnx/ops/parallel.h"
#include "ml/onnx/ops/quantize.h"
#include "ml/onnx/ops/register.h"
#include "ml/simd/dispatch.h"
#include "ml/thread_pool.h"

namespace ml::onnx::ops {

// Fills `out` with `count` int32 zero points: an absent tensor yields zeros, a single value is
// repeated, and otherwise value i is used; any other size, or an element type other than uint8 or
// int8, is an error, in which case `out` may already have been resized.
Result<void> read_zero_points(const Tensor* zero_point, int64_t count, std::string_view what,
                              std::vector<int32_t>& out) {
    if (!zero_point) {
        out.assign(static_cast<std::size_t>(count), 0);
        return {};
    }
    if (zero_point->size() != 1 && zero_point->size() != count)
        return error(fmt::format("{} must hold 1 or {} values", what, count));
    out.resize(static_cast<std::size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        // A one-value tensor is read at index 0 for every i; e.g. count 3 gives three copies.
        const int64_t at = zero_point->size() == 1 ? 0 : i;
        if (zero_point->type() == DataType::UInt8)
            out[static_cast<std::size_t>(i)] =
                zero_point->data<uint8_t>()[static_cast<std::size_t>(at)];
        else if (zero_point->type() == DataType::Int8)
            out[static_cast<std::size_t>(i)] =
                zero_point->data<int8_t>()[static_cast<std::size_t>(at)];
        else
            return error(fmt::format("{} must be uint8 or int8", what));
    }
    return {};
}

// Copies an 8-bit tensor into int16 with its value kept; both the uint8 range 0..255 and the int8
// range -128..127 fit. Any other type is an error after `out` has been resized.
Result<void> widen_8bit(const Tensor& t, std::string_view what, std::vector<int16_t>& out) {
    out.resize(static_cast<std::size_t>(t.size()));
    if (t.type() == DataType::UInt8) {
        std::copy(t.data<uint8_t>().begin(), t.data<uint8_t>().end(), out.begin());
    } else if (t.type() == DataType::Int8) {
        std::copy(t.data<int8_t>().begin(), t.data<int8_t>().end(), out.begin());
    } else {
        return error(fmt::format("{} must be uint8 or int8", what));
    }
    return {};
}

namespace {

template <class Q>
Q saturate(float v) {
    const float rounded = std::nearbyint(v);  // half to even
    const float low = std::numeric_limits<Q>::lowest(), high = std::numeric_limits<Q>::max();
    // Written as a negated comparison so that NaN also maps to the lowest value; e.g. for uint8,
    // -3 gives 0 and 300 gives 255.
    if (!(rounded >= low)) return std::numeric_limits<Q>::lowest();
    if (rounded > high) return std::numeric_limits<Q>::max();
    return static_cast<Q>(rounded);
}

// The per-element parameter index along `axis` for per-axis scales; 0 for a scalar.
struct AxisWalk {
    int64_t inner = 1, length = 1;
    bool per_axis = false;
    // E.g. shape [2,3,4], axis 1: inner=4, length=3; i=13, which is (1,0,1), gives 13/4 % 3 = 0.
    int64_t at(int64_t i) const { return per_axis ? (i / inner) % length : 0; }
};

Result<AxisWalk> axis_walk(const Tensor& x, const Tensor& scale, int64_t axis_attribute) {
    AxisWalk walk;
    // A one-value scale counts as scalar whatever its rank, so `axis` is not checked then.
    if (scale.size() == 1) return walk;
    if (scale.rank() != 1) return error("scale must be a scalar or one-dimensional");
    const std::size_t axis = TRY(normalize_axis(axis_attribute, x.rank()));
    if (x.dim(axis) != scale.dim(0)) return error("scale length differs from the axis");
    walk.per_axis = true;
    walk.length = x.dim(axis);
    // inner is the product of the dimensions after the axis, i.e. the stride of the axis in the
    // flat tensor.
    for (std::size_t k = axis + 1; k < x.rank(); ++k) walk.inner *= x.dim(k);
    return walk;
}

// Quantises float or int32 input with a scalar or per-axis scale; m_zero is kept between runs only
// so its storage can be reused.
class QuantizeLinearKernel final : public Kernel {
public:
    explicit QuantizeLinearKernel(int64_t axis) : m_axis(axis) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* scale = context.input(1);
        const Tensor* zero_point = context.input(2);
        if (!x || !scale) return error("input is missing");
        if (scale->type() != DataType::Float) return error("scale must be float");
        if (x->type() != DataType::Float && x->type() != DataType::Int32)
            return error("input must be float or int32");
        const AxisWalk walk = TRY(axis_walk(*x, *scale, m_axis));
        // The zero point must have one value or as many as the scale.
        TRY(read_zero_points(zero_point, scale->size(), "zero point", m_zero));
        // The output type follows the zero point, uint8 when there is none; read_zero_points has
        // already rejected any type but uint8 and int8, so the else branch below only ever gets
        // int8.
        const DataType type = zero_point ? zero_point->type() : DataType::UInt8;
        Tensor& out = *context.output(0);
        out.reset(type, x->shape());
        auto fill = [&]<class Q>() {
            Q* y = out.data<Q>().data();
            const float* s = scale->data<float>().data();
            for (int64_t i = 0; i < x->size(); ++i) {
                const int64_t p = walk.at(i);
                const float v =
                    x->type() == DataType::Float
                        ? x->data<float>()[static_cast<std::size_t>(i)]
                        : static_cast<float>(x->data<int32_t>()[static_cast<std::size_t>(i)]);
                // Rounding happens before the zero point is added, then saturate clamps; e.g.
                // v=1.5, s=1, zero 128 gives 2+128=130, and v=-200 with zero 0 into uint8 gives 0.
                y[i] = saturate<Q>(std::nearbyint(v / s[p]) +
                                   static_cast<float>(m_zero[static_cast<std::size_t>(p)]));
            }
        };
        if (type == DataType::UInt8)
            fill.template operator()<uint8_t>();
        else
            fill.template operator()<int8_t>();
        return {};
    }

private:
    int64_t m_axis;
    std::vector<int32_t> m_zero;
};

class DequantizeLinearKernel final : public Kernel {
public:
    explicit DequantizeLinearKernel(int64_t axis) : m_axis(axis) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* scale = context.input(1);
        const Tensor* zero_point = context.input(2);
        if (!x || !scale) return error("input is missing");
        if (scale->type() != DataType::Float) return error("scale must be float");
        const AxisWalk walk = TRY(axis_walk(*x, *scale, m_axis));
        // Int32 input always uses zero points of 0; any zero_point tensor given is not read.
        if (x->type() == DataType::Int32) {
            m_zero.assign(static_cast<std::size_t>(scale->size()), 0);
        } else {
            TRY(read_zero_points(zero_point, scale->size(), "zero point", m_zero));
        }
        Tensor& out = *context.output(0);
        out.reset(DataType::Float, x->shape());
        float* y = out.data<float>().data();
        const float* s = scale->data<float>().data();
        auto fill = [&]<class Q>() {
            const Q* q = x->data<Q>().data();
            for (int64_t i = 0; i < x->size(); ++i) {
                const int64_t p = walk.at(i);
                y[i] =
                    static_cast<float>(int32_t{q[i]} - m_zero[static_cast<std::size_t>(p)]) * s[p];
            }
        };
        switch (x->type()) {
            case DataType::UInt8:
                fill.template operator()<uint8_t>();
                break;
            case DataType::Int8:
                fill.template operator()<int8_t>();
                break;
            case DataType::Int32:
                fill.template operator()<int32_t>();
                break;
            default:
                return error("input must be uint8, int8 or int32");
        }
        return {};
    }

private:
    int64_t m_axis;
    std::vector<int32_t> m_zero;
};

// Finds a uint8 scale and zero point from the input's own range, then quantises with them; the
// scale and zero-point outputs are written only when present.
class DynamicQuantizeLinearKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        if (x->type() != DataType::Float) return error("input must be float");
        Tensor& y = *context.output(0);
        y.reset(DataType::UInt8, x->shape());
        const DynamicQuantization q = dynamic_quantization(x->data<float>(), context.threads);
        quantize_uint8(x->data<float>(), q, y.data<uint8_t>(), context.threads);
        if (Tensor* scale = context.output(1)) {
            // Both extra outputs are scalars, so the shape is empty.
            scale->reset(DataType::Float, {});
            scale->data<float>()[0] = q.scale;
        }
        if (Tensor* zero = context.output(2)) {
            zero->reset(DataType::UInt8, {});
            zero->data<uint8_t>()[0] = q.zero_point;
        }
        return {};
    }
};

// MatMulInteger: int32 products of 8-bit operands minus their zero points (scalar, or per row
// of A and per column of B). A constant B (with a constant or absent zero point) is packed
// once when the session is built, and the packed copy is the only one kept.
class MatMulIntegerKernel final : public Kernel {
public:
    // Packs B: rows of k values per output column, zero points subtracted; column blocks are
    // spread over `threads` when given.
    Result<void> pack_b(const Tensor& b, const Tensor* b_zero, ml::ThreadPool* threads) {
        if (b.type() != DataType::Int8 && b.type() != DataType::UInt8)
            return error("B must be uint8 or int8");
        const std::size_t rank = b.rank();
        if (rank == 0) return error("B must have at least one axis");
        // A rank-1 B is a single column of k values (n=1); e.g. B of shape [3,4,5] gives k=4, n=5
        // and 3 batches.
        const int64_t k = rank == 1 ? b.dim(0) : b.dim(rank - 2);
        const int64_t n = rank == 1 ? 1 : b.dim(rank - 1);
        // The guard avoids dividing by zero; an empty B gives no batches and an empty packed
        // buffer.
        const int64_t batches = n * k == 0 ? 0 : b.size() / (n * k);
        const int64_t kp = int_gemm_padded(k);
        TRY(read_zero_points(b_zero, n, "b_zero_point", m_b_zero));
        // int8 weights without zero points (the usual export) stay 8-bit; others widen.
        m_narrow = b.type() == DataType::Int8 &&
                   std::all_of(m_b_zero.begin(), m_b_zero.end(), [](int32_t z) { return z == 0; });
        // Each batch's n columns become rows of kp values, so the packed buffer is B transposed
        // per batch; entries from k to kp stay zero from the assign below.
        const std::size_t packed = static_cast<std::size_t>(batches * n * kp);
        // A transpose in tiles of 64 columns by 64 rows, each copied out of B first: B's rows
        // lie a power of two apart, so reading a tile's columns in place would evict itself.
        constexpr int64_t kTile = 64;
        const int64_t blocks = (n + kTile - 1) / kTile;
        auto pack = [&]<class Q, class P>(const Q* src, std::vector<P>& dst) {
            dst.assign(packed, P(0));
            P* const out = dst.data();
            const int32_t* const zeros = m_b_zero.data();
            auto pack_blocks = [src, out, zeros, n, k, kp, blocks](std::size_t begin,
                                                                   std::size_t end) {
                Q tile[kTile][kTile];
                for (auto block = static_cast<int64_t>(begin); block < static_cast<int64_t>(end);
                     ++block) {
                    // Block numbers run over batches times column blocks; with n=150 (3 blocks),
                    // block 5 is batch 1, j0=128, width 22.
                    const int64_t batch = block / blocks, j0 = block % blocks * kTile;
                    const int64_t width = std::min(n - j0, int64_t{kTile});
                    const Q* from = src + batch * k * n + j0;
                    P* to = out + (batch * n + j0) * kp;
                    for (int64_t p0 = 0; p0 < k; p0 += kTile) {
                        const int64_t height = std::min(k - p0, int64_t{kTile});
                        // Rows of B are copied into the tile contiguously first, so the column
                        // reads below come from the small tile rather than from B.
                        for (int64_t p = 0; p < height; ++p)
                            std::copy(from + (p0 + p) * n, from + (p0 + p) * n + width, tile[p]);
                        for (int64_t j = 0; j < width; ++j) {
                            const int32_t zero = zeros[j0 + j];
                            P* row = to + j * kp + p0;
                            for (int64_t p = 0; p < height; ++p)
                                row[p] = static_cast<P>(int32_t{tile[p][j]} - zero);
                        }
                    }
                }
            };
            const auto total = static_cast<std::size_t>(batches * blocks);
            // Each block writes its own rows of dst, so blocks can run on any thread without
            // locking.
            if (threads && threads->size() > 1)
                threads->parallel_for(total, pack_blocks);
            else
                pack_blocks(0, total);
        };
        if (m_narrow) {
            // The unused buffer is emptied so only one packed copy of B is held.
            m_b_packed = {};
            pack(b.data<int8_t>().data(), m_b_packed8);
        } else {
            m_b_packed8 = {};
            if (b.type() == DataType::Int8)
                pack(b.data<int8_t>().data(), m_b_packed);
            else
                pack(b.data<uint8_t>().data(), m_b_packed);
        }
        // Kept so run can plan shapes against B even when B itself is not read again.
        m_b_shape = b.shape();
        return {};
    }

    // Keeps `constant_b`, already packed, as the B every run uses.
    void fix_b(const Tensor* constant_b) { m_constant_b = constant_b; }

    Result<void> run(const KernelContext& context) override {
        const Tensor* a = context.input(0);
        const Tensor* b = context.input(1);
        if (!a || !b) return error("input is missing");
        // Compared by address: only the exact constant tensor seen at build skips packing; any
        // other B, and its zero point (input 3), is packed on every run.
        const bool packed = m_constant_b && b == m_constant_b;
        if (!packed) TRY(pack_b(*b, context.input(3), context.threads));
        // Fills m_shape's m, n, k and batch shapes used below, or fails when A and B do not fit.
        TRY(m_shape.plan(a->shape(), m_b_shape));
        const int64_t m = m_shape.m, n = m_shape.n, k = m_shape.k;
        const int64_t kp = int_gemm_padded(k);
        // A's zero point is scalar or one per row of A (m values), shared by all batches.
        TRY(read_zero_points(context.input(2), m, "a_zero_point", m_a_zero));
        if (a->type() != DataType::Int8 && a->type() != DataType::UInt8)
            return error("A must be uint8 or int8");
        const int64_t a_batches = element_count(m_shape.a_batch);
        m_a_packed.resize(static_cast<std::size_t>(a_batches * m * kp));
        // Rows of A widened less their zero points, blocks of rows over the threads.
        auto pack_a = [&]<class Q>(const Q* src) {
            const int32_t* zeros = m_a_zero.data();
            int16_t* packed = m_a_packed.data();
            parallel_ranges(context.threads, a_batches * m, row_grain(kp),
                            [src, zeros, packed, m, k, kp](int64_t first, int64_t last) {
                                for (int64_t row = first; row < last; ++row) {
                                    // row % m gives the row within its batch, so per-row zero
                                    // points repeat each batch: m=4, row 6 uses zero 2.
                                    const int32_t zero = zeros[row % m];
                                    const Q* in = src + row * k;
                                    int16_t* out = packed + row * kp;
                                    for (int64_t p = 0; p < k; ++p)
                                        out[p] = static_cast<int16_t>(int32_t{in[p]} - zero);
                                    // The tail from k to kp is cleared on every run because
                                    // m_a_packed is reused; the zeros add nothing to the dot
                                    // products.
                                    std::fill(out + k, out + kp, int16_t{0});
                                }
                            });
        };
        if (a->type() == DataType::UInt8)
            pack_a(a->data<uint8_t>().data());
        else
            pack_a(a->data<int8_t>().data());
        Tensor& out = *context.output(0);
        out.reset(DataType::Int32, m_shape.out);
        int32_t* c = out.data<int32_t>().data();
        // o is the output batch and at holds the batch of A and of B it reads, so a broadcast
        // operand batch is used for several outputs.
        for_each_broadcast_element<2>(
            m_shape.batch,
            {std::span<const int64_t>(m_shape.a_batch), std::span<const int64_t>(m_shape.b_batch)},
            [&](int64_t o, const std::array<int64_t, 2>& at) {
                // Picks the buffer pack_b filled, as recorded in m_narrow.
                if (m_narrow)
                    int_gemm(m, n, kp, m_a_packed.data() + at[0] * m * kp,
                             m_b_packed8.data() + at[1] * n * kp, c + o * m * n, n,
                             context.threads);
                else
                    int_gemm(m, n, kp, m_a_packed.data() + at[0] * m * kp,
                             m_b_packed.data() + at[1] * n * kp, c + o * m * n, n, context.threads);
            });
        return {};
    }

private:
    // Not owned; only compared by address in run.
    const Tensor* m_constant_b = nullptr;
    bool m_narrow = false;  // B packed as int8
    Shape m_b_shape;
    MatMulShape m_shape;
    std::vector<int32_t> m_a_zero, m_b_zero;
    std::vector<int16_t> m_a_packed, m_b_packed;
    std::vector<int8_t> m_b_packed8;
};

Result<std::unique_ptr<Kernel>> make_quantize_linear(const BuildContext& context) {
    return std::make_unique<QuantizeLinearKernel>(context.node.attribute_int("axis", 1));
}
Result<std::unique_ptr<Kernel>> make_dequantize_linear(const BuildContext& context) {
    return std::make_unique<DequantizeLinearKernel>(context.node.attribute_int("axis", 1));
}
Result<std::unique_ptr<Kernel>> make_dynamic_quantize_linear(const BuildContext&) {
    return std::make_unique<DynamicQuantizeLinearKernel>();
}
Result<std::unique_ptr<Kernel>> make_matmul_integer(const BuildContext& context) {
    auto kernel = std::make_unique<MatMulIntegerKernel>();
    const Tensor* b = context.constant_input(1);
    const Tensor* b_zero = context.constant_input(3);
    // Packed once only when the zero point is constant too (or absent).
    const bool zero_fixed =
        context.node.inputs.size() < 4 || context.node.inputs[3].empty() || b_zero;
    // If packing fails here, the kernel is still returned without a fixed B, so run packs on each
    // call and reports the error there.
    if (b && zero_fixed && kernel->pack_b(*b, b_zero, context.threads)) {
        kernel->fix_b(b);
        context.mark_copied(1);
    }
    return kernel;
}

}  // namespace

namespace detail {

// Widens the caller's low and high in place, so they must be seeded; dynamic_quantization seeds
// both with 0, which keeps 0 inside the range.
void quantize_range_scalar(const float* x, std::size_t n, float& low, float& high) {
    for (std::size_t i = 0; i < n; ++i) {
        low = std::min(low, x[i]);
        high = std::max(high, x[i]);
    }
}

// Same rounding and clamping as saturate in QuantizeLinear, with the zero point added after
// rounding.
void quantize_uint8_scalar(const float* x, std::size_t n, float scale, float zero, uint8_t* y) {
    for (std::size_t i = 0; i < n; ++i)
        y[i] = saturate<uint8_t>(std::nearbyint(x[i] / scale) + zero);
}

}  // namespace detail

namespace {

// Inputs from this size are split over the threads; smaller ones stay on the caller.
constexpr std::size_t kParallelFrom = 1 << 15;

bool use_avx2() {
    // The CPU check runs once; later calls return the cached answer.
    static const bool avx2 = simd::cpu_has(simd::Extensions::Avx2);
    return avx2;
}

// True only with at least two threads and at least kParallelFrom (32768) elements.
bool split(const ml::ThreadPool* threads, std::size_t n) {
    return threads && threads->size() > 1 && n >= kParallelFrom;
}

}  // namespace

DynamicQuantization dynamic_quantization(std::span<const float> x, ml::ThreadPool* threads) {
    const auto range = use_avx2() ? detail::quantize_range_avx2 : detail::quantize_range_scalar;
    float low = 0.0f, high = 0.0f;
    if (split(threads, x.size())) {
        // Each thread's range, then theirs: min and max do not depend on the order.
        std::vector<std::array<float, 2>> parts(threads->size(), {0.0f, 0.0f});
        threads->parallel_split(x.size(), [&](std::size_t begin, std::size_t end, std::size_t t) {
            range(x.data() + begin, end - begin, parts[t][0], parts[t][1]);
        });
        for (const auto& part : parts) {
            low = std::min(low, part[0]);
            high = std::max(high, part[1]);
        }
    } else {
        range(x.data(), x.size(), low, high);
    }
    DynamicQuantization q;
    // E.g. low -1, high 1.55: scale 2.55/255 = 0.01, and the zero point below is 100.
    q.scale = (high - low) / 255.0f;
    // An all-zero input has no range; zero scale and zero point quantise it to zeros.
    if (q.scale == 0.0f || !std::isfinite(q.scale)) {
        q.scale = 0.0f;
        q.zero_point = 0;
        return q;
    }
    // Because low <= 0 <= high, -low/scale lies between 0 and 255 before rounding, so 0.0 maps
    // exactly to the zero point.
    q.zero_point = saturate<uint8_t>(-low / q.scale);
    return q;
}

void quantize_uint8(std::span<const float> x, const DynamicQuantization& q, std::span<uint8_t> y,
                    ml::ThreadPool* threads) {
    // A zero scale would divide by zero below, so the output is simply cleared.
    if (q.scale == 0.0f) {
        std::fill(y.begin(), y.end(), uint8_t{0});
        return;
    }
    const auto quantize = use_avx2() ? detail::quantize_uint8_avx2 : detail::quantize_uint8_scalar;
    const auto zero = static_cast<float>(q.zero_point);
    if (split(threads, x.size())) {
        // Chunks of at least kParallelFrom/4 (8192) elements; each chunk writes its own part of y.
        threads->parallel_for(
            x.size(),
            [&](std::size_t begin, std::size_t end) {
                quantize(x.data() + begin, end - begin, q.scale, zero, y.data() + begin);
            },
            kParallelFrom / 4);
    } else {
        quantize(x.data(), x.size(), q.scale, zero, y.data());
    }
}

// Each registration names the operator's domain, its name, a version number and the factory that
// builds its kernel.
void register_quantize(OperatorRegistry& registry) {
    registry.add("", "QuantizeLinear", 10, make_quantize_linear);
    registry.add("", "DequantizeLinear", 10, make_dequantize_linear);
    registry.add("", "DynamicQuantizeLinear", 11, make_dynamic_quantize_linear);
    registry.add("", "MatMulInteger", 10, make_matmul_integer);
}

}  // namespace ml::onnx::ops
