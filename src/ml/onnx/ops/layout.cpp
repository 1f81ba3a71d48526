// Expand, Range and Split.
#include <cmath>
#include <cstring>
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

// Expand: the shape input gives the target, e.g. data [3,1] with target [2,1,4] gives [2,3,4]. The
// target list and the result shape are members, so repeated runs reuse their storage.
class ExpandKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* shape = context.input(1);
        if (!x || !shape) return error("input is missing");
        TRY(read_int_list(*shape, "shape", m_target));
        // Negative entries are rejected here, before broadcasting sees them. A 1 in the target
        // keeps the data's own size on that axis.
        for (int64_t d : m_target)
            if (d < 0) return error("shape must not be negative");
        TRY(broadcast_shape(x->shape(), m_target, m_shape));
        Tensor& out = *context.output(0);
        out.reset(x->type(), m_shape);
        return dispatch_any(x->type(), [&]<class T>() -> Result<void> {
            const T* src = x->data<T>().data();
            T* dst = out.data<T>().data();
            // For each output offset o, the broadcast walk hands over the matching offset into x.
            // A data axis of size 1 is therefore read again for every index along it.
            for_each_broadcast_element<1>(
                m_shape, {std::span<const int64_t>(x->shape())},
                [&](int64_t o, const std::array<int64_t, 1>& at) { dst[o] = src[at[0]]; });
            return {};
        });
    }

private:
    std::vector<int64_t> m_target;
    Shape m_shape;
};

// Range: ceil((limit - start) / delta) values, none when the sign of delta points away.
class RangeKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* start = context.input(0);
        const Tensor* limit = context.input(1);
        const Tensor* delta = context.input(2);
        if (!start || !limit || !delta) return error("input is missing");
        if (start->size() != 1 || limit->size() != 1 || delta->size() != 1)
            return error("start, limit and delta must be scalars");
        if (start->type() != limit->type() || start->type() != delta->type())
            return error("start, limit and delta must have one type");
        Tensor& out = *context.output(0);
        return dispatch_signed(start->type(), [&]<class T>() -> Result<void> {
            // The three scalars share one type, checked above, and are read through that signed
            // type.
            const T first = start->data<T>()[0], end = limit->data<T>()[0],
                    step = delta->data<T>()[0];
            if (step == T(0)) return error("delta must not be zero");
            // The count is worked out in double. Start 1, limit 10, delta 3 gives 9 / 3 = 3 values
            // (1, 4, 7). Start 5, limit 1, delta 1 gives -4, clamped to 0 values.
            const double span =
                (static_cast<double>(end) - static_cast<double>(first)) / static_cast<double>(step);
            const int64_t count = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(span)));
            if (count > (int64_t{1} << 32)) return error("range is too long");
            out.reset(start->type(), std::span<const int64_t>(&count, 1));
            auto values = out.data<T>();
            // Each value comes from its index rather than from repeated adding, so for float types
            // rounding does not build up over long ranges.
            for (int64_t i = 0; i < count; ++i)
                values[static_cast<std::size_t>(i)] =
                    static_cast<T>(first + static_cast<T>(i) * step);
            return {};
        });
    }
};

// Split: sizes from the attribute (before opset 13) or the optional input, else equal parts.
class SplitKernel final : public Kernel {
public:
    SplitKernel(int64_t axis, std::optional<std::vector<int64_t>> sizes, bool sizes_from_input)
        : m_axis(axis), m_attribute_sizes(std::move(sizes)), m_sizes_from_input(sizes_from_input) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        // A negative axis counts back from the last dimension; normalize_axis turns it into an
        // index below the rank.
        const std::size_t axis = TRY(normalize_axis(m_axis, x->rank()));
        const std::size_t parts = context.outputs.size();
        const int64_t length = x->dim(axis);
        // Opset 13 and later read sizes only from the optional second input, and opsets 2 to 12
        // only from the attribute. With neither, the axis is cut into as many equal parts as there
        // are outputs: 6 into 3 parts gives sizes of 2, while 7 into 3 fails.
        if (m_sizes_from_input && context.input(1)) {
            TRY(read_int_list(*context.input(1), "split", m_sizes));
        } else if (!m_sizes_from_input && m_attribute_sizes) {
            m_sizes = *m_attribute_sizes;
        } else {
            if (parts == 0 || length % static_cast<int64_t>(parts) != 0)
                return error(fmt::format("{} does not split into {} equal parts", length, parts));
            m_sizes.assign(parts, length / static_cast<int64_t>(parts));
        }
        if (m_sizes.size() != parts) return error("split sizes do not match the outputs");
        int64_t total = 0;
        for (int64_t s : m_sizes) {
            if (s < 0) return error("split sizes must not be negative");
            total += s;
        }
        if (total != length) return error("split sizes do not add up to the axis");
        // outer is the product of the dimensions before the axis and inner the product of those
        // after it. For x [2,6,3] split on axis 1 into {2,4}, outer is 2 and inner is 3.
        int64_t outer = 1, inner = 1;
        for (std::size_t k = 0; k < x->rank(); ++k) {
            if (k < axis) outer *= x->dim(k);
            if (k > axis) inner *= x->dim(k);
        }
        const std::size_t element = element_size(x->type());
        const std::byte* src = x->raw();
        int64_t offset = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            Shape shape = x->shape();
            shape[axis] = m_sizes[p];
            Tensor* out = context.output(p);
            if (out) {
                out->reset(x->type(), shape);
                // Each outer slice is one contiguous run. In the example, part 0 copies 2·3
                // elements from source element (o·6 + 0)·3 and part 1 copies 4·3 from (o·6 + 2)·3.
                // A part of size zero copies nothing.
                const std::size_t row = static_cast<std::size_t>(m_sizes[p] * inner) * element;
                for (int64_t o = 0; o < outer && row; ++o)
                    std::memcpy(
                        out->raw() + static_cast<std::size_t>(o) * row,
                        src + static_cast<std::size_t>((o * length + offset) * inner) * element,
                        row);
            }
            // The offset advances even when an output is not wanted, so later parts still start at
            // the right place along the axis.
            offset += m_sizes[p];
        }
        return {};
    }

private:
    int64_t m_axis;
    std::optional<std::vector<int64_t>> m_attribute_sizes;
    bool m_sizes_from_input;
    std::vector<int64_t> m_sizes;
};

Result<std::unique_ptr<Kernel>> make_expand(const BuildContext&) {
    return std::make_unique<ExpandKernel>();
}
Result<std::unique_ptr<Kernel>> make_range(const BuildContext&) {
    return std::make_unique<RangeKernel>();
}
Result<std::unique_ptr<Kernel>> make_split(const BuildContext& context) {
    // From opset 13 the attribute is not read at all, so a "split" attribute on such a node has no
    // effect.
    const bool from_input = context.operator_set >= 13;
    return std::make_unique<SplitKernel>(
        context.node.attribute_int("axis", 0),
        from_input ? std::nullopt : context.node.attribute_ints("split"), from_input);
}

}  // namespace

// Each operator is registered in the default domain from the listed opset on; Split's factory then
// chooses between the attribute and the input by the node's opset.
void register_layout(OperatorRegistry& registry) {
    registry.add("", "Expand", 8, make_expand);
    registry.add("", "Range", 11, make_range);
    registry.add("", "Split", 2, make_split);
}

}  // namespace ml::onnx::ops
