// Logical operators, selection and clamping: Not, And, Or, Where, Max, Min, Clip.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Not: negates each element of a bool tensor into a bool output of the same shape.
class NotKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        if (x->type() != DataType::Bool) return error("input must be bool");
        Tensor& out = *context.output(0);
        out.reset(DataType::Bool, x->shape());
        auto in = x->data<bool>();
        auto result = out.data<bool>();
        for (std::size_t i = 0; i < in.size(); ++i) result[i] = !in[i];
        return {};
    }
};

// And when IsAnd is true, Or otherwise. Both bool inputs broadcast against each other, e.g. [2,1]
// with [3] gives [2,3]. A mismatch is returned through TRY.
template <bool IsAnd>
class LogicalKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* a = context.input(0);
        const Tensor* b = context.input(1);
        if (!a || !b) return error("input is missing");
        if (a->type() != DataType::Bool || b->type() != DataType::Bool)
            return error("inputs must be bool");
        TRY(broadcast_shape(a->shape(), b->shape(), m_shape));
        Tensor& out = *context.output(0);
        out.reset(DataType::Bool, m_shape);
        const bool* x = a->data<bool>().data();
        const bool* y = b->data<bool>().data();
        bool* z = out.data<bool>().data();
        for_each_broadcast_element<2>(
            m_shape, {std::span<const int64_t>(a->shape()), std::span<const int64_t>(b->shape())},
            [&](int64_t o, const std::array<int64_t, 2>& at) {
                z[o] = IsAnd ? (x[at[0]] && y[at[1]]) : (x[at[0]] || y[at[1]]);
            });
        return {};
    }

private:
    Shape m_shape;
};

// Where: each output element comes from x where the condition holds and from y where it does not.
// All three inputs broadcast together.
class WhereKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* condition = context.input(0);
        const Tensor* x = context.input(1);
        const Tensor* y = context.input(2);
        if (!condition || !x || !y) return error("input is missing");
        if (condition->type() != DataType::Bool) return error("condition must be bool");
        if (x->type() != y->type())
            return error(fmt::format("input types {} and {} differ", to_string(x->type()),
                                     to_string(y->type())));
        // The three-way shape is built in two pairwise steps through m_partial. Condition [2,1]
        // and x [3] give [2,3], which then broadcasts with y [1] to [2,3].
        TRY(broadcast_shape(condition->shape(), x->shape(), m_partial));
        TRY(broadcast_shape(m_partial, y->shape(), m_shape));
        Tensor& out = *context.output(0);
        out.reset(x->type(), m_shape);
        return dispatch_any(x->type(), [&]<class T>() -> Result<void> {
            const bool* c = condition->data<bool>().data();
            const T* a = x->data<T>().data();
            const T* b = y->data<T>().data();
            T* z = out.data<T>().data();
            for_each_broadcast_element<3>(
                m_shape,
                {std::span<const int64_t>(condition->shape()), std::span<const int64_t>(x->shape()),
                 std::span<const int64_t>(y->shape())},
                [&](int64_t o, const std::array<int64_t, 3>& at) {
                    z[o] = c[at[0]] ? a[at[1]] : b[at[2]];
                });
            return {};
        });
    }

private:
    Shape m_partial, m_shape;
};

// Converts Half through half_to_float and other types by plain conversion, so the NaN test and
// comparison in ExtremumKernel work on float.
template <class T>
float widen(T v) {
    if constexpr (std::is_same_v<T, Half>)
        return half_to_float(v);
    else
        return static_cast<float>(v);
}

// Max and Min: element-wise over any number of broadcasting inputs. A NaN wins, as in NumPy.
template <bool IsMax>
class ExtremumKernel final : public Kernel {
public:
    // At least one input is needed. The output shape is folded across all inputs, and every input
    // must share the first one's type.
    Result<void> run(const KernelContext& context) override {
        if (context.input_count() == 0 || !context.input(0)) return error("input is missing");
        const DataType type = context.input(0)->type();
        m_shape = context.input(0)->shape();
        for (std::size_t i = 1; i < context.input_count(); ++i) {
            const Tensor* t = context.input(i);
            if (!t) return error("input is missing");
            if (t->type() != type) return error("input types differ");
            Shape next;
            TRY(broadcast_shape(m_shape, t->shape(), next));
            m_shape = std::move(next);
        }
        Tensor& out = *context.output(0);
        auto fold = [&]<class T>(auto better) -> Result<void> {
            out.reset(type, m_shape);
            T* z = out.data<T>().data();
            // The first input is copied into every output element. Each later input replaces an
            // element only when better says so. With inputs 3, NaN, 5 under Max the result is NaN:
            // NaN replaces 3, and 5 does not replace NaN.
            bool first = true;
            for (std::size_t i = 0; i < context.input_count(); ++i) {
                const Tensor* t = context.input(i);
                const T* x = t->data<T>().data();
                for_each_broadcast_element<1>(m_shape, {std::span<const int64_t>(t->shape())},
                                              [&](int64_t o, const std::array<int64_t, 1>& at) {
                                                  if (first || better(x[at[0]], z[o]))
                                                      z[o] = x[at[0]];
                                              });
                first = false;
            }
            return {};
        };
        // A NaN candidate always wins and a NaN already stored is never replaced. Otherwise the
        // strict comparison keeps the earlier of two equal values.
        auto better = [](auto candidate, auto current) {
            const auto a = widen(candidate), b = widen(current);
            if (std::isnan(a)) return true;
            if (std::isnan(b)) return false;
            return IsMax ? a > b : a < b;
        };
        // Float16 is handled here and compared through widen. Other floating types from
        // dispatch_numeric use the same NaN-aware rule, and integer types use a plain comparison.
        if (type == DataType::Float16) return fold.template operator()<Half>(better);
        return dispatch_numeric(type, [&]<class T>() -> Result<void> {
            if constexpr (std::is_floating_point_v<T>)
                return fold.template operator()<T>(better);
            else
                return fold.template operator()<T>([](T candidate, T current) {
                    return IsMax ? candidate > current : candidate < current;
                });
        });
    }

private:
    Shape m_shape;
};

// Clip: bounds from attributes before opset 11, from optional scalar inputs after.
class ClipKernel final : public Kernel {
public:
    // bounds_are_inputs is set from opset 11 on; min and max are read only when it is false.
    ClipKernel(bool bounds_are_inputs, float min, float max)
        : m_bounds_are_inputs(bounds_are_inputs), m_min(min), m_max(max) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        Tensor& out = *context.output(0);
        out.reset(x->type(), x->shape());
        return dispatch_numeric(x->type(), [&]<class T>() -> Result<void> {
            // Bounds that are not given keep the type's whole range, so a missing min or max input
            // clips nothing on that side.
            T low = std::numeric_limits<T>::lowest(), high = std::numeric_limits<T>::max();
            if (m_bounds_are_inputs) {
                // Inputs 1 and 2 are min and max. Each is optional, but when present it must be a
                // one-element tensor of the data's type.
                for (std::size_t i = 1; i <= 2; ++i) {
                    const Tensor* bound = context.input(i);
                    if (!bound) continue;
                    if (bound->type() != x->type() || bound->size() != 1)
                        return error("min and max must be scalars of the input type");
                    (i == 1 ? low : high) = bound->data<T>()[0];
                }
            } else {
                low = static_cast<T>(m_min);
                high = static_cast<T>(m_max);
            }
            auto in = x->data<T>();
            auto result = out.data<T>();
            for (std::size_t i = 0; i < in.size(); ++i) {
                const T v = in[i];
                // With low 0 and high 6: -2 becomes 0, 8 becomes 6 and 3 stays 3. A float NaN
                // compares false both ways and passes through unchanged.
                result[i] = v < low ? low : (v > high ? high : v);
            }
            return {};
        });
    }

private:
    bool m_bounds_are_inputs;
    float m_min, m_max;
};

Result<std::unique_ptr<Kernel>> make_not(const BuildContext&) {
    return std::make_unique<NotKernel>();
}
template <bool IsAnd>
Result<std::unique_ptr<Kernel>> make_logical(const BuildContext&) {
    return std::make_unique<LogicalKernel<IsAnd>>();
}
Result<std::unique_ptr<Kernel>> make_where(const BuildContext&) {
    return std::make_unique<WhereKernel>();
}
template <bool IsMax>
Result<std::unique_ptr<Kernel>> make_extremum(const BuildContext&) {
    return std::make_unique<ExtremumKernel<IsMax>>();
}
Result<std::unique_ptr<Kernel>> make_clip(const BuildContext& context) {
    // From opset 11 the zeros only fill the constructor; the bounds come from the inputs at run
    // time.
    if (context.operator_set >= 11) return std::make_unique<ClipKernel>(true, 0.0f, 0.0f);
    return std::make_unique<ClipKernel>(
        false, context.node.attribute_float("min", std::numeric_limits<float>::lowest()),
        context.node.attribute_float("max", std::numeric_limits<float>::max()));
}

}  // namespace

// Max and Min share ExtremumKernel and And and Or share LogicalKernel, each chosen by its template
// flag.
void register_logic(OperatorRegistry& registry) {
    registry.add("", "Not", 1, make_not);
    registry.add("", "And", 7, make_logical<true>);
    registry.add("", "Or", 7, make_logical<false>);
    registry.add("", "Where", 9, make_where);
    registry.add("", "Max", 8, make_extremum<true>);
    registry.add("", "Min", 8, make_extremum<false>);
    registry.add("", "Clip", 6, make_clip);
}

}  // namespace ml::onnx::ops
