// Cast between every element type a tensor holds.
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/parallel.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Half and BFloat16 widen through their float conversions; every other type is cast directly.
template <class T>
double to_double(T v) {
    if constexpr (std::is_same_v<T, Half>)
        return half_to_float(v);
    else if constexpr (std::is_same_v<T, BFloat16>)
        return bfloat16_to_float(v);
    else
        return static_cast<double>(v);
}

template <class U, class T>
U convert(T v) {
    // The branches are tested in order, so a same-type cast is a plain copy before any conversion
    // is considered.
    if constexpr (std::is_same_v<U, T>) {
        return v;
    } else if constexpr (std::is_same_v<U, Half>) {
        // A float source goes straight to half; any other source passes through double and then
        // float first.
        if constexpr (std::is_same_v<T, float>)
            return float_to_half(v);
        else
            return float_to_half(static_cast<float>(to_double(v)));
    } else if constexpr (std::is_same_v<U, BFloat16>) {
        if constexpr (std::is_same_v<T, float>)
            return float_to_bfloat16(v);
        else
            return float_to_bfloat16(static_cast<float>(to_double(v)));
    } else if constexpr (std::is_same_v<U, bool>) {
        // Any nonzero value, NaN included (NaN != 0), becomes true.
        return to_double(v) != 0.0;
    } else if constexpr (std::is_floating_point_v<U>) {
        // Half and BFloat16 sources have no built-in cast to float or double, so they go through
        // to_double.
        if constexpr (std::is_same_v<T, Half> || std::is_same_v<T, BFloat16>)
            return static_cast<U>(to_double(v));
        else
            return static_cast<U>(v);
    } else if constexpr (std::is_integral_v<T>) {
        // Integral sources reach this branch only when U is integral, because bool and floating
        // targets were taken above.
        return static_cast<U>(v);  // integer to integer wraps, as two's complement does
    } else {
        // Floating to integer: out-of-range values are undefined in ONNX; saturate rather than
        // hit undefined behaviour.
        const double d = to_double(v);
        if (std::isnan(d)) return U(0);
        // Values at or below the lowest value clamp to it; for int8, -200.0 gives -128.
        if (d <= static_cast<double>(std::numeric_limits<U>::lowest()))
            return std::numeric_limits<U>::lowest();
        // For int64, max() rounds up to 2^63 as a double, so any d at or above 2^63 clamps here
        // instead of overflowing the cast.
        if (d >= static_cast<double>(std::numeric_limits<U>::max()))
            return std::numeric_limits<U>::max();
        // In range, the cast truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
        return static_cast<U>(d);
    }
}

// Cast to the attribute's type, or (CastLike) to the type of the second input.
class CastKernel final : public Kernel {
public:
    // m_to is ignored when like is set, because run reads the target type from input 1 on every
    // call.
    explicit CastKernel(DataType to, bool like = false) : m_to(to), m_like(like) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        DataType to = m_to;
        if (m_like) {
            if (!context.input(1)) return error("input is missing");
            to = context.input(1)->type();
        }
        Tensor& out = *context.output(0);
        // The output takes the target type and the input's shape, so the two buffers have the same
        // element count.
        out.reset(to, x->shape());
        // The nested dispatch instantiates the loop for each source and target type pair.
        return dispatch_any(x->type(), [&]<class T>() -> Result<void> {
            return dispatch_any(to, [&]<class U>() -> Result<void> {
                const T* in = x->data<T>().data();
                U* result = out.data<U>().data();
                // The elements are independent, so they are split into ranges across the pool.
                parallel_ranges(context.threads, x->size(), kParallelGrain,
                                [&](int64_t begin, int64_t end) {
                                    for (int64_t i = begin; i < end; ++i)
                                        result[i] = convert<U>(in[i]);
                                });
                return {};
            });
        });
    }

private:
    DataType m_to;
    bool m_like;
};

Result<std::unique_ptr<Kernel>> make_cast(const BuildContext& context) {
    // A missing "to" attribute gives 0, which is_supported then has to accept or reject.
    const auto to = static_cast<DataType>(context.node.attribute_int("to", 0));
    if (!is_supported(to)) return error(fmt::format("cannot cast to {}", to_string(to)));
    return std::make_unique<CastKernel>(to);
}

Result<std::unique_ptr<Kernel>> make_cast_like(const BuildContext&) {
    // The Float argument is only a placeholder, since the type of the second input replaces it on
    // each run.
    return std::make_unique<CastKernel>(DataType::Float, true);
}

}  // namespace

void register_cast(OperatorRegistry& registry) {
    // Cast from opset 6 and CastLike from opset 15, both in the default domain.
    registry.add("", "Cast", 6, make_cast);
    registry.add("", "CastLike", 15, make_cast_like);
}

}  // namespace ml::onnx::ops
