// Reductions over chosen axes: ReduceMean, ReduceSum, ReduceSumSquare, ReduceMax.
#include <array>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Each instantiation of ReduceKernel computes one reduction over a chosen set of axes, and
// make_reduce builds it from the node's attributes. On every run the kernel resolves the axes,
// marks them in a mask and computes output strides in which each reduced axis has stride zero. It
// then walks the input once in row-major order, adding each element into a double accumulator at
// the matching output offset. Mean divides each accumulator by the number of elements folded into
// it. All four reductions register from opset 1, and only ReduceSum from opset 13 takes its axes
// from input 1.
enum class Reduction { Mean, Sum, SumSquare, Max };

template <Reduction R>
class ReduceKernel final : public Kernel {
public:
    // `axes_from_input`: the axes come from the optional second input (ReduceSum from opset 13);
    // with none given, every axis is reduced unless `noop_with_empty_axes`.
    ReduceKernel(std::optional<std::vector<int64_t>> axes, bool keep_dims, bool axes_from_input,
                 bool noop_with_empty_axes)
        : m_attribute_axes(std::move(axes)),
          m_keep_dims(keep_dims),
          m_axes_from_input(axes_from_input),
          m_noop(noop_with_empty_axes) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        const std::size_t rank = x->rank();
        if (rank > kMaxRank) return error("rank is too high");
        const std::vector<int64_t>* axes = nullptr;
        if (m_axes_from_input) {
            if (const Tensor* given = context.input(1)) {
                TRY(read_int_list(*given, "axes", m_input_axes));
                axes = &m_input_axes;
            }
        } else if (m_attribute_axes) {
            axes = &*m_attribute_axes;
        }
        // An absent or empty axes list means every axis is reduced, because m_reduce is then
        // filled with true, unless noop_with_empty_axes asks for a plain copy.
        const bool none = !axes || axes->empty();
        Tensor& out = *context.output(0);
        if (none && m_noop) {
            out.copy_from(*x);
            return {};
        }
        m_reduce.assign(rank, none);
        if (!none)
            for (int64_t axis : *axes) m_reduce[TRY(normalize_axis(axis, rank))] = true;
        m_shape.clear();
        // Output strides skip reduced axes. Take shape [2,3,4] reducing axis 1: k=2 gets stride 1
        // and s becomes 4, k=1 gets 0, and k=0 gets 4, so the output has 8 slots.
        std::array<int64_t, kMaxRank> out_stride{};
        int64_t s = 1;
        for (std::size_t k = rank; k-- > 0;) {
            out_stride[k] = m_reduce[k] ? 0 : s;
            if (!m_reduce[k]) s *= x->dim(k);
        }
        // This is the count of inputs behind each output, the divisor for Mean. A reduced axis of
        // size 0 makes it 0, and Mean then writes 0.
        int64_t reduced = 1;
        for (std::size_t k = 0; k < rank; ++k) {
            if (m_reduce[k]) reduced *= x->dim(k);
            if (!m_reduce[k])
                m_shape.push_back(x->dim(k));
            else if (m_keep_dims)
                m_shape.push_back(1);
        }
        return dispatch_numeric(x->type(), [&]<class T>() -> Result<void> {
            out.reset(x->type(), m_shape);
            const double start =
                R == Reduction::Max ? static_cast<double>(std::numeric_limits<T>::lowest()) : 0.0;
            // Floating Max starts at -infinity rather than lowest(), so an all -infinity slice
            // still yields -infinity. A NaN never wins v > acc, so NaNs are skipped.
            if constexpr (R == Reduction::Max && std::is_floating_point_v<T>)
                m_acc.assign(static_cast<std::size_t>(out.size()),
                             -std::numeric_limits<double>::infinity());
            else
                m_acc.assign(static_cast<std::size_t>(out.size()), start);
            const T* src = x->data<T>().data();
            std::array<int64_t, kMaxRank> index{};
            int64_t offset = 0;
            for (int64_t i = 0; i < x->size(); ++i) {
                // Every type accumulates in double and is cast back to T only when the result is
                // written.
                double& acc = m_acc[static_cast<std::size_t>(offset)];
                const auto v = static_cast<double>(src[i]);
                if constexpr (R == Reduction::Max)
                    acc = v > acc ? v : acc;
                else if constexpr (R == Reduction::SumSquare)
                    acc += v * v;
                else
                    acc += v;
                // This is an odometer over the input index. Each step adds the axis stride to
                // offset, and a wrap subtracts stride*dim and carries. For [2,3] reducing axis 1,
                // with strides [1,0], offset stays 0 for the first row and becomes 1 for the
                // second.
                for (std::size_t k = rank; k-- > 0;) {
                    offset += out_stride[k];
                    if (++index[k] < x->dim(k)) break;
                    offset -= out_stride[k] * index[k];
                    index[k] = 0;
                }
            }
            auto result = out.data<T>();
            for (std::size_t i = 0; i < result.size(); ++i) {
                // For integer T the mean is truncated toward zero by the cast.
                if constexpr (R == Reduction::Mean)
                    result[i] =
                        static_cast<T>(reduced ? m_acc[i] / static_cast<double>(reduced) : 0.0);
                else
                    result[i] = static_cast<T>(m_acc[i]);
            }
            return {};
        });
    }

private:
    std::optional<std::vector<int64_t>> m_attribute_axes;  // none: every axis
    bool m_keep_dims;
    bool m_axes_from_input;
    bool m_noop;
    // These are scratch buffers kept as members so each run reuses them. They hold the per-run
    // axes, the axis mask, the accumulators and the output shape.
    std::vector<int64_t> m_input_axes;
    std::vector<bool> m_reduce;
    std::vector<double> m_acc;
    Shape m_shape;
};

template <Reduction R>
Result<std::unique_ptr<Kernel>> make_reduce(const BuildContext& context) {
    const Node& node = context.node;
    // When axes come from the input, the axes attribute is ignored, and noop_with_empty_axes is
    // read only in that case.
    const bool axes_from_input = R == Reduction::Sum && context.operator_set >= 13;
    return std::make_unique<ReduceKernel<R>>(
        axes_from_input ? std::nullopt : node.attribute_ints("axes"),
        node.attribute_int("keepdims", 1) != 0, axes_from_input,
        axes_from_input && node.attribute_int("noop_with_empty_axes", 0) != 0);
}

}  // namespace

void register_reduce(OperatorRegistry& registry) {
    // From opset 18 the axes of the others move to an input too; the loader refuses opsets
    // above 17.
    registry.add("", "ReduceMean", 1, make_reduce<Reduction::Mean>);
    registry.add("", "ReduceSum", 1, make_reduce<Reduction::Sum>);
    registry.add("", "ReduceSumSquare", 1, make_reduce<Reduction::SumSquare>);
    registry.add("", "ReduceMax", 1, make_reduce<Reduction::Max>);
}

}  // namespace ml::onnx::ops
