// Conv: N-dimensional grouped convolution through im2col and a matrix product.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/gemm.h"
#include "ml/onnx/ops/int_gemm.h"
#include "ml/onnx/ops/parallel.h"
#include "ml/onnx/ops/quantize.h"
#include "ml/onnx/ops/register.h"
#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

// The four values of the auto_pad attribute parsed in conv_attributes.
enum class AutoPad { NotSet, SameUpper, SameLower, Valid };

// Empty vectors mean the attribute was absent; plan fills in the defaults.
struct ConvAttributes {
    AutoPad auto_pad = AutoPad::NotSet;
    std::vector<int64_t> dilations, kernel_shape, pads, strides;
    int64_t group = 1;
};

// run checks the types, plan derives the geometry from the actual input shapes into the members,
// and compute turns each image and group into an im2col matrix product. The derived members are
// valid only after plan, so a subclass must call plan before reading them.
class ConvKernel : public Kernel {
public:
    explicit ConvKernel(ConvAttributes attributes) : m_attributes(std::move(attributes)) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* w = context.input(1);
        const Tensor* b = context.input(2);
        if (!x || !w) return error("input is missing");
        if (x->type() != DataType::Float || w->type() != DataType::Float ||
            (b && b->type() != DataType::Float))
            return error("only float tensors are supported");
        // The output shape comes from plan, so plan must run before the output is reset.
        TRY(plan(*x, *w, b));
        Tensor& out = *context.output(0);
        out.reset(DataType::Float, m_out_shape);
        compute(*x, *w, b, out);
        return {};
    }

protected:
    Result<void> plan(const Tensor& x, const Tensor& w, const Tensor* b) {
        // Inputs are [N, C, spatial...], and the weight is [filters, C/group, kernel...] with the
        // same rank.
        if (x.rank() < 3 || w.rank() != x.rank()) return error("input and weight ranks differ");
        const std::size_t dims = x.rank() - 2;
        // The index arrays in im2col hold kMaxRank entries.
        if (dims > kMaxRank) return error("too many spatial axes");
        const int64_t group = m_attributes.group;
        const int64_t channels = x.dim(1), filters = w.dim(0);
        // For example, with 6 channels in 3 groups the weight needs w.dim(1) == 2 and a filter
        // count divisible by 3.
        if (group <= 0 || channels % group != 0 || filters % group != 0 ||
            w.dim(1) != channels / group)
            return error(fmt::format("weight [{},{},..] does not fit {} channels in {} groups",
                                     filters, w.dim(1), channels, group));
        if (b && (b->rank() != 1 || b->dim(0) != filters))
            return error("bias size differs from filters");
        // The kernel size is taken from the weight's spatial axes.
        m_kernel.assign(w.shape().begin() + 2, w.shape().end());
        if (!m_attributes.kernel_shape.empty() && m_attributes.kernel_shape != m_kernel)
            return error("kernel_shape differs from the weight");
        // Assigned in place: the members keep their capacity, so runs do not allocate.
        auto pick = [](std::vector<int64_t>& to, const std::vector<int64_t>& given,
                       int64_t fallback, std::size_t count) {
            if (given.empty())
                to.assign(count, fallback);
            else
                to.assign(given.begin(), given.end());
        };
        pick(m_strides, m_attributes.strides, 1, dims);
        pick(m_dilations, m_attributes.dilations, 1, dims);
        // Pads hold every begin value, then every end value, so dims entries of each.
        pick(m_pads, m_attributes.pads, 0, 2 * dims);
        // Attributes given explicitly must still match the spatial rank.
        if (m_strides.size() != dims || m_dilations.size() != dims || m_pads.size() != 2 * dims)
            return error("strides, dilations or pads do not match the spatial rank");
        for (std::size_t d = 0; d < dims; ++d)
            if (m_strides[d] < 1 || m_dilations[d] < 1 || m_kernel[d] < 1)
                return error("strides, dilations and kernel sizes must be positive");
        m_out_shape = {x.dim(0), filters};
        for (std::size_t d = 0; d < dims; ++d) {
            const int64_t in = x.dim(d + 2);
            // The dilated kernel span: a kernel of 3 with dilation 2 covers 2 * 2 + 1 = 5 inputs.
            const int64_t extent = m_dilations[d] * (m_kernel[d] - 1) + 1;
            int64_t out;
            switch (m_attributes.auto_pad) {
                case AutoPad::SameUpper:
                case AutoPad::SameLower: {
                    // SAME gives ceil(in / stride) outputs. With in = 8, stride 2 and extent 3,
                    // out = 4 and total = 3 * 2 + 3 - 8 = 1, so SAME_UPPER pads 0 before and 1
                    // after, while SAME_LOWER pads 1 before and 0 after.
                    out = (in + m_strides[d] - 1) / m_strides[d];
                    const int64_t total =
                        std::max<int64_t>(0, (out - 1) * m_strides[d] + extent - in);
                    const int64_t small = total / 2;
                    m_pads[d] = m_attributes.auto_pad == AutoPad::SameUpper ? small : total - small;
                    m_pads[d + dims] = total - m_pads[d];
                    break;
                }
                case AutoPad::Valid:
                    // VALID drops every pad and then uses the explicit formula.
                    m_pads[d] = m_pads[d + dims] = 0;
                    [[fallthrough]];
                case AutoPad::NotSet:
                    // For example, in = 7 with pads 1 and 1, extent 3 and stride 2 gives (7 + 2 -
                    // 3) / 2 + 1 = 4.
                    out = (in + m_pads[d] + m_pads[d + dims] - extent) / m_strides[d] + 1;
                    break;
            }
            // This happens when the padded input is shorter than the dilated kernel.
            if (out <= 0) return error("output would be empty");
            m_out_shape.push_back(out);
        }
        return {};
    }

    // Lays out, for one group of one image, each (channel, kernel offset) as a row of the
    // input values every output position sees.
    void im2col(const float* x, int64_t channels, std::span<const int64_t> in_shape,
                float* col) const {
        const std::size_t dims = m_kernel.size();
        // A single spatial axis takes the loop that needs no odometers.
        if (dims == 1) return im2col_1d(x, channels, in_shape[0], col);
        const int64_t kernel_size = element_count(m_kernel);
        const int64_t out_size = element_count(std::span(m_out_shape).subspan(2));
        const int64_t in_size = element_count(in_shape);
        // Row-major strides of one channel of the input.
        std::array<int64_t, kMaxRank> in_stride{};
        int64_t s = 1;
        for (std::size_t d = dims; d-- > 0;) {
            in_stride[d] = s;
            s *= in_shape[d];
        }
        for (int64_t c = 0; c < channels; ++c) {
            // The kernel odometer restarts for each channel, with its last axis turning fastest,
            // which matches the weight layout [filter, channel, kernel...].
            std::array<int64_t, kMaxRank> k_index{};
            for (int64_t kk = 0; kk < kernel_size; ++kk) {
                // Row c * kernel_size + kk has one column per output position, so col is the
                // [rows, out_size] right operand of gemm.
                float* row = col + (c * kernel_size + kk) * out_size;
                std::array<int64_t, kMaxRank> o_index{};
                for (int64_t o = 0; o < out_size; ++o) {
                    int64_t offset = 0;
                    bool inside = true;
                    for (std::size_t d = 0; d < dims; ++d) {
                        // The input coordinate this output position reads at this kernel offset;
                        // padding shifts it negative.
                        const int64_t p =
                            o_index[d] * m_strides[d] - m_pads[d] + k_index[d] * m_dilations[d];
                        if (p < 0 || p >= in_shape[d]) {
                            inside = false;
                            break;
                        }
                        offset += p * in_stride[d];
                    }
                    // Positions that fall in the padding read as zero.
                    row[o] = inside ? x[c * in_size + offset] : 0.0f;
                    for (std::size_t d = dims; d-- > 0;) {
                        if (++o_index[d] < m_out_shape[d + 2]) break;
                        o_index[d] = 0;
                    }
                }
                for (std::size_t d = dims; d-- > 0;) {
                    if (++k_index[d] < m_kernel[d]) break;
                    k_index[d] = 0;
                }
            }
        }
    }

    // The same for one spatial axis (audio models), without the general odometers.
    void im2col_1d(const float* x, int64_t channels, int64_t length, float* col) const {
        const int64_t kernel = m_kernel[0], out = m_out_shape[2];
        const int64_t stride = m_strides[0], dilation = m_dilations[0], pad = m_pads[0];
        for (int64_t c = 0; c < channels; ++c) {
            const float* in = x + c * length;
            for (int64_t k = 0; k < kernel; ++k) {
                float* row = col + (c * kernel + k) * out;
                // p starts at the first output's tap and moves by stride for each output; with k =
                // 1, dilation 2 and pad 1 it reads 1, 1 + stride, and so on.
                int64_t p = k * dilation - pad;
                for (int64_t o = 0; o < out; ++o, p += stride)
                    row[o] = p >= 0 && p < length ? in[p] : 0.0f;
            }
        }
    }

    void compute(const Tensor& x, const Tensor& w, const Tensor* b, Tensor& out) {
        const int64_t group = m_attributes.group;
        const int64_t channels = x.dim(1) / group, filters = w.dim(0) / group;
        const auto in_shape = std::span(x.shape()).subspan(2);
        const int64_t in_size = element_count(in_shape);
        const int64_t kernel_size = element_count(m_kernel);
        const int64_t out_size = element_count(std::span(m_out_shape).subspan(2));
        const int64_t rows = channels * kernel_size;
        // The direct path needs a 1x1 kernel with stride 1 and no padding. Then out_size equals
        // in_size and the image is already the [channels, positions] matrix. Dilation does not
        // matter for a kernel of size 1.
        bool direct = kernel_size == 1;
        for (std::size_t d = 0; d < m_kernel.size(); ++d)
            direct =
                direct && m_strides[d] == 1 && m_pads[d] == 0 && m_pads[d + m_kernel.size()] == 0;
        // The scratch matrix is sized only when needed and keeps its capacity across runs.
        if (!direct) m_col.resize(static_cast<std::size_t>(rows * out_size));
        const float* src = x.data<float>().data();
        const float* weights = w.data<float>().data();
        float* dst = out.data<float>().data();
        for (int64_t n = 0; n < x.dim(0); ++n) {
            for (int64_t g = 0; g < group; ++g) {
                // Group g starts g * channels channels into image n.
                const float* image = src + (n * x.dim(1) + g * channels) * in_size;
                const float* col = image;
                if (!direct) {
                    im2col(image, channels, in_shape, m_col.data());
                    col = m_col.data();
                }
                float* result = dst + (n * w.dim(0) + g * filters) * out_size;
                // Computes filters x positions from the group's weights, which start g * filters *
                // rows into w, times the column matrix, over rows = channels * kernel_size.
                gemm(filters, out_size, rows, weights + g * filters * rows, rows, col, out_size,
                     result, out_size, false);
            }
            // The bias is added per filter to every position, after all groups of the image have
            // been written.
            if (b) {
                const float* bias = b->data<float>().data();
                float* image = dst + n * w.dim(0) * out_size;
                for (int64_t m = 0; m < w.dim(0); ++m)
                    for (int64_t o = 0; o < out_size; ++o) image[m * out_size + o] += bias[m];
            }
        }
    }

    ConvAttributes m_attributes;
    // These are derived by plan on each run: the strides, dilations and pads are filled with their
    // defaults or have SAME padding applied.
    std::vector<int64_t> m_kernel, m_strides, m_dilations, m_pads;
    Shape m_out_shape;
    // The im2col scratch is reused by every image and group.
    std::vector<float> m_col;
};

// ConvInteger: the same geometry over 8-bit operands minus their zero points (x: a scalar; w:
// a scalar or one per filter), exact int32 sums. Each output position becomes a packed row of
// channel × kernel values, so the product runs on the integer GEMM; a depthwise convolution
// (one channel and one filter per group) sums directly. A constant weight is packed once when
// the session is built, int8 weights without zero points staying 8-bit.
class ConvIntegerKernel final : public ConvKernel {
public:
    using ConvKernel::ConvKernel;

    // Packs w (minus its zero points) for the groups' products.
    Result<void> pack(const Tensor& w, const Tensor* w_zero) {
        // Only 8-bit weights are accepted here; the rest of the shape checks are left to plan in
        // run.
        if (w.type() != DataType::Int8 && w.type() != DataType::UInt8)
            return error("w must be uint8 or int8");
        if (w.rank() < 3) return error("input and weight ranks differ");
        TRY(read_zero_points(w_zero, w.dim(0), "w_zero_point", m_w_zero));
        const int64_t filters = w.dim(0);
        // rows is C/group times the kernel size; the guard avoids dividing by zero when there are
        // no filters.
        const int64_t rows = filters == 0 ? 0 : w.size() / filters;
        // Each packed filter row is padded to kp for the integer GEMM; the padding is filled with
        // zeros, so it adds nothing to the sums.
        const int64_t kp = int_gemm_padded(rows);
        // Only int8 weights with all-zero zero points fit in 8 bits after the subtraction: -128
        // minus 1, or a uint8 value of 255, would not fit.
        m_narrow = w.type() == DataType::Int8 &&
                   std::all_of(m_w_zero.begin(), m_w_zero.end(), [](int32_t z) { return z == 0; });
        // Writes filter f's rows minus that filter's zero point at f * stride; fill reads m_w_zero
        // per filter.
        auto fill = [&]<class Q, class P>(const Q* src, std::vector<P>& dst, int64_t stride) {
            dst.assign(static_cast<std::size_t>(filters * stride), P(0));
            for (int64_t f = 0; f < filters; ++f)
                for (int64_t r = 0; r < rows; ++r)
                    dst[static_cast<std::size_t>(f * stride + r)] = static_cast<P>(
                        int32_t{src[f * rows + r]} - m_w_zero[static_cast<std::size_t>(f)]);
        };
        // All three are cleared so that only the layout chosen below is non-empty; run picks its
        // path from m_dw.empty() and m_narrow.
        m_w8 = {};
        m_w16 = {};
        m_dw = {};
        // Depthwise means one input channel and one filter per group, so each filter row is just
        // kernel_size taps.
        if (w.dim(1) == 1 && m_attributes.group == filters) {  // depthwise: unpadded rows
            if (w.type() == DataType::Int8)
                fill(w.data<int8_t>().data(), m_dw, rows);
            else
                fill(w.data<uint8_t>().data(), m_dw, rows);
        } else if (m_narrow) {
            fill(w.data<int8_t>().data(), m_w8, kp);
        } else if (w.type() == DataType::Int8) {
            fill(w.data<int8_t>().data(), m_w16, kp);
        } else {
            fill(w.data<uint8_t>().data(), m_w16, kp);
        }
        // Only the type and shape of the original are needed from now on.
        m_w_meta = Tensor::view(w.type(), w.shape(), nullptr, nullptr);
        return {};
    }
    // Records the weight that was packed at build time, so run can skip repacking when that same
    // tensor arrives.
    void fix_w(const Tensor* constant_w) { m_constant_w = constant_w; }

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* given_w = context.input(1);
        if (!x || !given_w) return error("input is missing");
        // Repacks on every run unless the weight tensor is the constant packed at build time;
        // input 3 is the weight's zero point.
        if (!m_constant_w || given_w != m_constant_w) TRY(pack(*given_w, context.input(3)));
        const Tensor& w = m_w_meta;
        // Plans against the weight's metadata; ConvInteger has no bias.
        TRY(plan(*x, w, nullptr));
        // The x zero point must be a single value.
        TRY(read_zero_points(context.input(2), 1, "x_zero_point", m_x_zero));
        // x is widened to int16 in m_x, so subtracting the zero point in place below cannot
        // overflow: for uint8 input, 0 - 255 = -255 still fits.
        TRY(widen_8bit(*x, "x", m_x));
        Tensor& out = *context.output(0);
        out.reset(DataType::Int32, m_out_shape);
        const int64_t group = m_attributes.group;
        const int64_t channels = x->dim(1) / group, filters = w.dim(0) / group;
        const auto in_shape = std::span(x->shape()).subspan(2);
        const int64_t in_size = element_count(in_shape);
        const int64_t kernel_size = element_count(m_kernel);
        const int64_t out_size = element_count(std::span(m_out_shape).subspan(2));
        const int64_t rows = channels * kernel_size;
        const int64_t kp = int_gemm_padded(rows);
        const std::size_t dims = m_kernel.size();
        {
            const int32_t zero = m_x_zero[0];
            int16_t* values = m_x.data();
            parallel_ranges(context.threads, static_cast<int64_t>(m_x.size()), kParallelGrain,
                            [values, zero](int64_t begin, int64_t end) {
                                for (int64_t i = begin; i < end; ++i)
                                    values[i] = static_cast<int16_t>(values[i] - zero);
                            });
        }
        // Row-major strides of one input channel, as in im2col.
        std::array<int64_t, kMaxRank> in_stride{};
        int64_t s = 1;
        for (std::size_t d = dims; d-- > 0;) {
            in_stride[d] = s;
            s *= in_shape[d];
        }
        int32_t* dst = out.data<int32_t>().data();
        // Calls visit(o, kk, offset) for each output position from `first` to `last` and each
        // kernel offset inside the input, `offset` being the input element's place within its
        // channel.
        auto taps_of = [&](int64_t first, int64_t last, auto&& visit) {
            std::array<int64_t, kMaxRank> o_index{};
            // Decodes `first` into the output odometer as a mixed-radix number with the last axis
            // fastest: with spatial output [4,5], first = 7 gives (1,2).
            for (int64_t d = static_cast<int64_t>(dims), rest = first; d-- > 0;) {
                o_index[static_cast<std::size_t>(d)] =
                    rest % m_out_shape[static_cast<std::size_t>(d) + 2];
                rest /= m_out_shape[static_cast<std::size_t>(d) + 2];
            }
            for (int64_t o = first; o < last; ++o) {
                std::array<int64_t, kMaxRank> k_index{};
                for (int64_t kk = 0; kk < kernel_size; ++kk) {
                    int64_t offset = 0;
                    bool inside = true;
                    // Stops at the first axis that falls outside; offset is then partial, but
                    // visit is skipped for that tap.
                    for (std::size_t d = 0; d < dims && inside; ++d) {
                        const int64_t p =
                            o_index[d] * m_strides[d] - m_pads[d] + k_index[d] * m_dilations[d];
                        inside = p >= 0 && p < in_shape[d];
                        offset += p * in_stride[d];
                    }
                    if (inside) visit(o, kk, offset);
                    for (std::size_t d = dims; d-- > 0;) {
                        if (++k_index[d] < m_kernel[d]) break;
                        k_index[d] = 0;
                    }
                }
                for (std::size_t d = dims; d-- > 0;) {
                    if (++o_index[d] < m_out_shape[d + 2]) break;
                    o_index[d] = 0;
                }
            }
        };
        auto each_tap = [&](auto&& visit) { taps_of(0, out_size, visit); };
        // Only the depthwise packing fills m_dw, so this path is taken exactly when pack chose it.
        if (!m_dw.empty()) {
            // Depthwise: each channel's sums straight from its kernel, channels over the threads.
            auto channels_from = [&](std::size_t begin, std::size_t end) {
                for (auto c = static_cast<int64_t>(begin); c < static_cast<int64_t>(end); ++c) {
                    // c counts image × group, so with one channel per group it indexes x's and the
                    // output's channels directly.
                    const int64_t g = c % group;
                    const int16_t* in = m_x.data() + c * in_size;
                    const int16_t* taps = m_dw.data() + g * kernel_size;
                    int32_t* sums = dst + c * out_size;
                    // The sums are built with +=, so they must start from zero.
                    std::fill(sums, sums + out_size, 0);
                    if (dims == 1) {
                        const int64_t stride = m_strides[0], dilation = m_dilations[0];
                        for (int64_t kk = 0; kk < kernel_size; ++kk) {
                            const int32_t tap = taps[kk];
                            const int64_t shift = kk * dilation - m_pads[0];
                            for (int64_t o = 0; o < out_size; ++o) {
                                const int64_t p = o * stride + shift;
                                // With one spatial axis, in_size is the input length.
                                if (p >= 0 && p < in_size) sums[o] += tap * int32_t{in[p]};
                            }
                        }
                    } else if (dims == 2) {
                        // Per tap, the span of output columns that read inside the input is
                        // found once, so the inner loop has no bounds test.
                        const int64_t in_h = in_shape[0], in_w = in_shape[1];
                        const int64_t out_h = m_out_shape[2], out_w = m_out_shape[3];
                        const int64_t sy = m_strides[0], sx = m_strides[1];
                        for (int64_t ky = 0; ky < m_kernel[0]; ++ky) {
                            for (int64_t kx = 0; kx < m_kernel[1]; ++kx) {
                                const int32_t tap = taps[ky * m_kernel[1] + kx];
                                const int64_t shift = kx * m_dilations[1] - m_pads[1];
                                // The first column whose input is not left of the row: ceil(-shift
                                // / sx). With shift = -3 and sx = 2, this gives (2 - 1 + 3) / 2 =
                                // 2, and ox = 2 reads input 1.
                                const int64_t first = shift >= 0 ? 0 : (sx - 1 - shift) / sx;
                                // One past the last column whose input lies inside the row, capped
                                // at out_w: with in_w = 5, shift = 1 and sx = 2, this gives (5 - 1
                                // - 1) / 2 + 1 = 2 (inputs 1 and 3).
                                const int64_t last = std::min(
                                    out_w, in_w - shift > 0 ? (in_w - shift - 1) / sx + 1 : 0);
                                for (int64_t oy = 0; oy < out_h; ++oy) {
                                    const int64_t iy = oy * sy + ky * m_dilations[0] - m_pads[0];
                                    // An input row outside the image adds nothing to this output
                                    // row.
                                    if (iy < 0 || iy >= in_h) continue;
                                    const int16_t* row = in + iy * in_w;
                                    int32_t* out_row = sums + oy * out_w;
                                    for (int64_t ox = first; ox < last; ++ox)
                                        out_row[ox] += tap * int32_t{row[ox * sx + shift]};
                                }
                            }
                        }
                    } else {
                        // Other ranks fall back to the general tap walk.
                        each_tap([&](int64_t o, int64_t kk, int64_t offset) {
                            sums[o] += int32_t{taps[kk]} * int32_t{in[offset]};
                        });
                    }
                }
            };
            const auto total = static_cast<std::size_t>(x->dim(0) * group);
            // Without a pool of more than one thread, every channel runs on the calling thread.
            if (context.threads && context.threads->size() > 1)
                context.threads->parallel_for(total, channels_from, 16);
            else
                channels_from(0, total);
            return {};
        }
        // One packed row of kp values per output position; unlike ConvKernel's matrix, positions
        // are the rows here.
        m_cols.resize(static_cast<std::size_t>(out_size * kp));
        if (m_narrow) m_sums.resize(static_cast<std::size_t>(out_size * filters));
        // Gathering the positions' rows and laying the sums out by filter go over the threads
        // too, in blocks of positions and of filters.
        const int64_t row_block = row_grain(kp);
        for (int64_t n = 0; n < x->dim(0); ++n) {
            for (int64_t g = 0; g < group; ++g) {
                const int16_t* image = m_x.data() + (n * x->dim(1) + g * channels) * in_size;
                int16_t* cols = m_cols.data();
                parallel_ranges(
                    context.threads, out_size, row_block, [&](int64_t first, int64_t last) {
                        // The block's rows are cleared first, because taps in the padding are
                        // never visited and the kp padding must stay zero.
                        std::fill(cols + first * kp, cols + last * kp, int16_t{0});
                        taps_of(first, last, [&](int64_t o, int64_t kk, int64_t offset) {
                            int16_t* row = cols + o * kp;
                            for (int64_t c = 0; c < channels; ++c)
                                row[c * kernel_size + kk] = image[c * in_size + offset];
                        });
                    });
                // Group g's filters start g * filters filters into image n's output.
                int32_t* result = dst + (n * w.dim(0) + g * filters) * out_size;
                if (m_narrow) {
                    // Positions × filters over the 8-bit weights, then laid out by filter.
                    int_gemm(out_size, filters, kp, m_cols.data(), m_w8.data() + g * filters * kp,
                             m_sums.data(), filters, context.threads);
                    const int32_t* sums = m_sums.data();
                    parallel_ranges(context.threads, filters, row_grain(out_size),
                                    [&](int64_t first, int64_t last) {
                                        // Tiles of 16 positions by the block's filters keep both
                                        // sides in the cache.
                                        constexpr int64_t kTile = 16;
                                        for (int64_t o0 = 0; o0 < out_size; o0 += kTile) {
                                            const int64_t o1 = std::min(out_size, o0 + kTile);
                                            for (int64_t f = first; f < last; ++f)
                                                for (int64_t o = o0; o < o1; ++o)
                                                    result[f * out_size + o] =
                                                        sums[o * filters + f];
                                        }
                                    });
                } else {
                    // With the weights as the left operand, the sums land directly in the
                    // [filters, positions] layout of the output.
                    int_gemm(filters, out_size, kp, m_w16.data() + g * filters * kp, m_cols.data(),
                             result, out_size, context.threads);
                }
            }
        }
        return {};
    }

private:
    // The build-time weight whose packing is kept; null when the weight must be packed on every
    // run.
    const Tensor* m_constant_w = nullptr;
    bool m_narrow = false;  // w packed as int8
    // Weight type and shape without data, set by pack.
    Tensor m_w_meta;
    // The x zero point, the per-filter w zero points, and the position-major sums of the narrow
    // path.
    std::vector<int32_t> m_x_zero, m_w_zero, m_sums;
    // x after widening and zero-point subtraction, the two weight packings, and the gathered
    // position rows.
    std::vector<int16_t> m_x, m_w16, m_dw, m_cols;
    std::vector<int8_t> m_w8;
};

// An unknown auto_pad string fails; absent list attributes stay empty for plan to fill.
Result<ConvAttributes> conv_attributes(const Node& node) {
    ConvAttributes a;
    const std::string auto_pad = node.attribute_string("auto_pad", "NOTSET");
    if (auto_pad == "NOTSET")
        a.auto_pad = AutoPad::NotSet;
    else if (auto_pad == "SAME_UPPER")
        a.auto_pad = AutoPad::SameUpper;
    else if (auto_pad == "SAME_LOWER")
        a.auto_pad = AutoPad::SameLower;
    else if (auto_pad == "VALID")
        a.auto_pad = AutoPad::Valid;
    else
        return error(fmt::format("unsupported auto_pad '{}'", auto_pad));
    a.dilations = node.attribute_ints("dilations").value_or(std::vector<int64_t>{});
    a.kernel_shape = node.attribute_ints("kernel_shape").value_or(std::vector<int64_t>{});
    a.pads = node.attribute_ints("pads").value_or(std::vector<int64_t>{});
    a.strides = node.attribute_ints("strides").value_or(std::vector<int64_t>{});
    // group defaults to 1; plan rejects values of 0 or below.
    a.group = node.attribute_int("group", 1);
    return a;
}

Result<std::unique_ptr<Kernel>> make_conv(const BuildContext& context) {
    // Builds the float kernel from the parsed attributes.
    return std::make_unique<ConvKernel>(TRY(conv_attributes(context.node)));
}

Result<std::unique_ptr<Kernel>> make_conv_integer(const BuildContext& context) {
    auto kernel = std::make_unique<ConvIntegerKernel>(TRY(conv_attributes(context.node)));
    const Tensor* w = context.constant_input(1);
    const Tensor* w_zero = context.constant_input(3);
    // Packed once only when the zero point is constant too (or absent).
    const bool zero_fixed =
        context.node.inputs.size() < 4 || context.node.inputs[3].empty() || w_zero;
    // When packing at build time fails, the kernel stays unfixed, and run packs again and reports
    // the error.
    if (w && zero_fixed && kernel->pack(*w, w_zero)) {
        kernel->fix_w(w);
        // The kernel now holds its own packed copy of input 1, which it marks with mark_copied.
        context.mark_copied(1);
    }
    return kernel;
}

}  // namespace

void register_conv(OperatorRegistry& registry) {
    // Conv from opset 1 and ConvInteger from opset 10, both in the default domain.
    registry.add("", "Conv", 1, make_conv);
    registry.add("", "ConvInteger", 10, make_conv_integer);
}

}  // namespace ml::onnx::ops
