// Operators that change shapes or make constants: Shape, Reshape, Squeeze, Unsqueeze,
// Identity, Constant, ConstantOfShape.
#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Outputs a 1-D int64 tensor of the input dims in [start, end). Negative bounds count from the
// back and are clamped into [0, rank], and an end before start gives an empty list. For rank 4
// with start -3 and no end, the output holds dims 1, 2 and 3.
class ShapeKernel final : public Kernel {
public:
    ShapeKernel(int64_t start, std::optional<int64_t> end) : m_start(start), m_end(end) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        const auto rank = static_cast<int64_t>(x->rank());
        auto clamp = [rank](int64_t v) {
            return std::clamp(v < 0 ? v + rank : v, int64_t{0}, rank);
        };
        const int64_t start = clamp(m_start);
        const int64_t end = std::max(start, clamp(m_end.value_or(rank)));
        const int64_t count = end - start;
        Tensor& out = *context.output(0);
        out.reset(DataType::Int64, std::span<const int64_t>(&count, 1));
        auto values = out.data<int64_t>();
        for (int64_t i = 0; i < count; ++i) values[i] = x->dim(static_cast<std::size_t>(start + i));
        return {};
    }

private:
    int64_t m_start;
    std::optional<int64_t> m_end;
};

Result<std::unique_ptr<Kernel>> make_shape(const BuildContext& context) {
    // An absent end attribute stays nullopt and becomes rank at run time.
    const Attribute* end = context.node.attribute("end");
    return std::make_unique<ShapeKernel>(context.node.attribute_int("start", 0),
                                         end ? std::optional<int64_t>(end->i) : std::nullopt);
}

// Resolves the target shape before moving any data. Unless allowzero is set, a 0 copies the input
// dim at that position, and one -1 is inferred from the remaining size. Input [2,3,4] with shape
// [0,-1] gives [2,12].
class ReshapeKernel final : public Kernel {
public:
    explicit ReshapeKernel(bool allow_zero) : m_allow_zero(allow_zero) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* shape = context.input(1);
        if (!x || !shape) return error("input is missing");
        TRY(read_int_list(*shape, "shape", m_shape));
        int infer = -1;
        int64_t known = 1;
        for (std::size_t i = 0; i < m_shape.size(); ++i) {
            int64_t& d = m_shape[i];
            if (d == 0 && !m_allow_zero) {
                if (i >= x->rank()) return error("shape copies a dimension the input lacks");
                d = x->dim(i);
            }
            if (d == -1) {
                if (infer >= 0) return error("shape has more than one -1");
                infer = static_cast<int>(i);
            } else if (d < 0) {
                return error(fmt::format("shape has dimension {}", d));
            } else {
                known *= d;
            }
        }
        if (infer >= 0) {
            // Inference is refused when the known dims multiply to 0, as with allowzero and
            // [0,-1], because no size could be divided out.
            if (known == 0 || x->size() % known != 0)
                return error("input size does not fit the shape");
            m_shape[infer] = x->size() / known;
        } else if (known != x->size()) {
            return error(
                fmt::format("input of {} elements does not fit {} elements", x->size(), known));
        }
        Tensor& out = *context.output(0);
        // The data is copied first and then given the new dims, and the element counts were
        // checked equal above.
        out.copy_from(*x);
        out.reshape(m_shape);
        return {};
    }

private:
    bool m_allow_zero;
    std::vector<int64_t> m_shape;
};

Result<std::unique_ptr<Kernel>> make_reshape(const BuildContext& context) {
    return std::make_unique<ReshapeKernel>(context.node.attribute_int("allowzero", 0) != 0);
}

// Squeeze and Unsqueeze take their axes from an attribute before opset 13, from input 1 after.
class AxesKernel : public Kernel {
public:
    explicit AxesKernel(std::optional<std::vector<int64_t>> axes)
        : m_attribute_axes(std::move(axes)) {}
    // False when no axes were given at all.
    Result<bool> axes(const KernelContext& context) {
        // The attribute list is copied into m_axes each run, so subclasses read a single list
        // whatever the opset.
        if (m_attribute_axes) {
            m_axes = *m_attribute_axes;
            return true;
        }
        const Tensor* axes = context.input(1);
        // A missing axes input returns false rather than an error. Squeeze then drops every size-1
        // dim, while Unsqueeze refuses.
        if (!axes) return false;
        TRY(read_int_list(*axes, "axes", m_axes));
        return true;
    }

protected:
    std::optional<std::vector<int64_t>> m_attribute_axes;
    std::vector<int64_t> m_axes;
    Shape m_shape;
};

// Named axes must have size 1, and a repeated axis is simply marked again. With no axes given,
// every size-1 dim goes, so [1,3,1] becomes [3].
class SqueezeKernel final : public AxesKernel {
public:
    using AxesKernel::AxesKernel;
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        const bool given = TRY(axes(context));
        m_drop.assign(x->rank(), false);
        if (given) {
            for (int64_t axis : m_axes) {
                const std::size_t a = TRY(normalize_axis(axis, x->rank()));
                if (x->dim(a) != 1)
                    return error(fmt::format("axis {} has size {}", axis, x->dim(a)));
                m_drop[a] = true;
            }
        } else {
            for (std::size_t a = 0; a < x->rank(); ++a) m_drop[a] = x->dim(a) == 1;
        }
        m_shape.clear();
        for (std::size_t a = 0; a < x->rank(); ++a)
            if (!m_drop[a]) m_shape.push_back(x->dim(a));
        Tensor& out = *context.output(0);
        out.copy_from(*x);
        out.reshape(m_shape);
        return {};
    }

private:
    std::vector<bool> m_drop;
};

// Axes are normalised against the output rank, which is the input rank plus the axis count. For x
// [3,4] and axes [0,3], the output rank is 4 and the shape becomes [1,3,4,1].
class UnsqueezeKernel final : public AxesKernel {
public:
    using AxesKernel::AxesKernel;
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        if (!TRY(axes(context))) return error("axes are missing");
        const std::size_t rank = x->rank() + m_axes.size();
        m_insert.assign(rank, false);
        for (int64_t axis : m_axes) {
            const std::size_t a = TRY(normalize_axis(axis, rank));
            // Rejecting repeats keeps the count of false marks equal to the input rank, so from
            // never runs past the input dims below.
            if (m_insert[a]) return error(fmt::format("axis {} is repeated", axis));
            m_insert[a] = true;
        }
        m_shape.clear();
        std::size_t from = 0;
        for (std::size_t a = 0; a < rank; ++a) m_shape.push_back(m_insert[a] ? 1 : x->dim(from++));
        Tensor& out = *context.output(0);
        out.copy_from(*x);
        out.reshape(m_shape);
        return {};
    }

private:
    std::vector<bool> m_insert;
};

template <class K>
Result<std::unique_ptr<Kernel>> make_axes_kernel(const BuildContext& context) {
    // Before opset 13 the attribute is used, and it is nullopt if absent. From opset 13 the axes
    // always come from input 1.
    return std::make_unique<K>(context.operator_set < 13 ? context.node.attribute_ints("axes")
                                                         : std::nullopt);
}

class IdentityKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        if (!context.input(0)) return error("input is missing");
        context.output(0)->copy_from(*context.input(0));
        return {};
    }
};

Result<std::unique_ptr<Kernel>> make_identity(const BuildContext&) {
    return std::make_unique<IdentityKernel>();
}

// Constant holds its value from build time; every run hands out a copy in the output buffer
// (the run may lend that buffer to other values once the constant's last reader is done).
class ConstantKernel final : public Kernel {
public:
    explicit ConstantKernel(Tensor value) : m_value(std::move(value)) {}
    Result<void> run(const KernelContext& context) override {
        context.output(0)->copy_from(m_value);
        return {};
    }

private:
    Tensor m_value;
};

// The first matching attribute in node order wins. A "value" of a non-tensor type is passed over,
// and the loop goes on to the later attributes.
Result<std::unique_ptr<Kernel>> make_constant(const BuildContext& context) {
    const Node& node = context.node;
    for (const Attribute& a : node.attributes) {
        if (a.name == "value" && a.type == AttributeType::Tensor)
            return std::make_unique<ConstantKernel>(a.t);
        if (a.name == "value_float") return std::make_unique<ConstantKernel>(Tensor::scalar(a.f));
        if (a.name == "value_int") return std::make_unique<ConstantKernel>(Tensor::scalar(a.i));
        // A float list becomes a 1-D tensor whose length is the list length, and int lists are
        // handled the same way as int64.
        if (a.name == "value_floats") {
            const int64_t n = static_cast<int64_t>(a.floats.size());
            return std::make_unique<ConstantKernel>(
                Tensor::from<float>(std::span<const int64_t>(&n, 1), a.floats));
        }
        if (a.name == "value_ints") {
            const int64_t n = static_cast<int64_t>(a.ints.size());
            return std::make_unique<ConstantKernel>(
                Tensor::from<int64_t>(std::span<const int64_t>(&n, 1), a.ints));
        }
    }
    // Reached when no attribute of the listed names and types is present.
    return error("no supported value attribute");
}

// Fills an output of the shape given in input 0 by copying the one element's raw bytes into every
// slot. A zero dim gives an empty output, and a negative dim is refused.
class ConstantOfShapeKernel final : public Kernel {
public:
    explicit ConstantOfShapeKernel(Tensor value) : m_value(std::move(value)) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* shape = context.input(0);
        if (!shape) return error("input is missing");
        TRY(read_int_list(*shape, "shape", m_shape));
        for (int64_t d : m_shape)
            if (d < 0) return error(fmt::format("shape has dimension {}", d));
        Tensor& out = *context.output(0);
        out.reset(m_value.type(), m_shape);
        const std::size_t size = element_size(m_value.type());
        for (int64_t i = 0; i < out.size(); ++i)
            std::memcpy(out.raw() + static_cast<std::size_t>(i) * size, m_value.raw(), size);
        return {};
    }

private:
    Tensor m_value;
    std::vector<int64_t> m_shape;
};

Result<std::unique_ptr<Kernel>> make_constant_of_shape(const BuildContext& context) {
    const Attribute* value = context.node.attribute("value");
    // Without a value attribute the fill is a float 0.
    if (!value) return std::make_unique<ConstantOfShapeKernel>(Tensor::scalar(0.0f));
    if (value->type != AttributeType::Tensor || value->t.size() != 1)
        return error("value must be a one-element tensor");
    return std::make_unique<ConstantOfShapeKernel>(value->t);
}

}  // namespace

void register_shape_ops(OperatorRegistry& registry) {
    // The number is the first opset each builder serves, and Reshape and ConstantOfShape start at
    // 5 and 9.
    registry.add("", "Shape", 1, make_shape);
    registry.add("", "Reshape", 5, make_reshape);
    registry.add("", "Squeeze", 1, make_axes_kernel<SqueezeKernel>);
    registry.add("", "Unsqueeze", 1, make_axes_kernel<UnsqueezeKernel>);
    registry.add("", "Identity", 1, make_identity);
    registry.add("", "Constant", 1, make_constant);
    registry.add("", "ConstantOfShape", 9, make_constant_of_shape);
}

}  // namespace ml::onnx::ops
