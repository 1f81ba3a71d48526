// Reductions over chosen axes.
#include <array>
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

class ReduceMeanKernel final : public Kernel {
public:
    ReduceMeanKernel(std::optional<std::vector<int64_t>> axes, bool keep_dims)
        : m_attribute_axes(std::move(axes)), m_keep_dims(keep_dims) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        const std::size_t rank = x->rank();
        if (rank > kMaxRank) return error("rank is too high");
        m_reduce.assign(rank, m_attribute_axes ? m_attribute_axes->empty() : true);
        if (m_attribute_axes) {
            for (int64_t axis : *m_attribute_axes) m_reduce[TRY(normalize_axis(axis, rank))] = true;
        }
        m_shape.clear();
        std::array<int64_t, kMaxRank> out_stride{};
        int64_t s = 1;
        for (std::size_t k = rank; k-- > 0;) {
            out_stride[k] = m_reduce[k] ? 0 : s;
            if (!m_reduce[k]) s *= x->dim(k);
        }
        int64_t reduced = 1;
        for (std::size_t k = 0; k < rank; ++k) {
            if (m_reduce[k]) reduced *= x->dim(k);
            if (!m_reduce[k])
                m_shape.push_back(x->dim(k));
            else if (m_keep_dims)
                m_shape.push_back(1);
        }
        Tensor& out = *context.output(0);
        return dispatch_numeric(x->type(), [&]<class T>() -> Result<void> {
            out.reset(x->type(), m_shape);
            m_sum.assign(static_cast<std::size_t>(out.size()), 0.0);
            const T* src = x->data<T>().data();
            std::array<int64_t, kMaxRank> index{};
            int64_t offset = 0;
            for (int64_t i = 0; i < x->size(); ++i) {
                m_sum[static_cast<std::size_t>(offset)] += static_cast<double>(src[i]);
                for (std::size_t k = rank; k-- > 0;) {
                    offset += out_stride[k];
                    if (++index[k] < x->dim(k)) break;
                    offset -= out_stride[k] * index[k];
                    index[k] = 0;
                }
            }
            auto result = out.data<T>();
            for (std::size_t i = 0; i < result.size(); ++i)
                result[i] = static_cast<T>(reduced ? m_sum[i] / static_cast<double>(reduced) : 0.0);
            return {};
        });
    }

private:
    std::optional<std::vector<int64_t>> m_attribute_axes;  // none: every axis
    bool m_keep_dims;
    std::vector<bool> m_reduce;
    std::vector<double> m_sum;
    Shape m_shape;
};

Result<std::unique_ptr<Kernel>> make_reduce_mean(const BuildContext& context) {
    return std::make_unique<ReduceMeanKernel>(context.node.attribute_ints("axes"),
                                              context.node.attribute_int("keepdims", 1) != 0);
}

}  // namespace

void register_reduce(OperatorRegistry& registry) {
    // From opset 18 the axes move to an input; the loader refuses opsets above 17.
    registry.add("", "ReduceMean", 1, make_reduce_mean);
}

}  // namespace ml::onnx::ops
