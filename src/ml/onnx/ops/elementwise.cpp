// Element-wise operators: unary maps and broadcasting binary arithmetic and comparisons.
#include <cmath>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/activation.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/parallel.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// ---- unary ----

enum class TypeSet { Float, Signed, Numeric };

template <class T>
T sigmoid(T x) {
    // Split by sign so exp never overflows.
    if (x >= 0) return T(1) / (T(1) + std::exp(-x));
    const T e = std::exp(x);
    return e / (T(1) + e);
}

struct NegOp {
    template <class T>
    static T apply(T x) {
        return static_cast<T>(-x);
    }
};
struct ReluOp {
    template <class T>
    static T apply(T x) {
        return x > T(0) ? x : T(0);
    }
};
struct SqrtOp {
    template <class T>
    static T apply(T x) {
        return std::sqrt(x);
    }
};
struct LogOp {
    template <class T>
    static T apply(T x) {
        return std::log(x);
    }
};
struct ExpOp {
    template <class T>
    static T apply(T x) {
        return std::exp(x);
    }
};
struct TanhOp {
    template <class T>
    static T apply(T x) {
        return std::tanh(x);
    }
};
struct SigmoidOp {
    template <class T>
    static T apply(T x) {
        return sigmoid(x);
    }
};
struct FloorOp {
    template <class T>
    static T apply(T x) {
        return std::floor(x);
    }
};
struct CeilOp {
    template <class T>
    static T apply(T x) {
        return std::ceil(x);
    }
};
struct AbsOp {
    template <class T>
    static T apply(T x) {
        if constexpr (std::is_unsigned_v<T>)
            return x;
        else
            return x < T(0) ? static_cast<T>(-x) : x;
    }
};
struct ErfOp {
    template <class T>
    static T apply(T x) {
        return std::erf(x);
    }
};
struct SinOp {
    template <class T>
    static T apply(T x) {
        return std::sin(x);
    }
};
struct CosOp {
    template <class T>
    static T apply(T x) {
        return std::cos(x);
    }
};

template <class Op, TypeSet Types>
class UnaryKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        Tensor* y = context.output(0);
        if (!x) return error("input is missing");
        y->reset(x->type(), x->shape());
        auto loop = [&]<class T>() -> Result<void> {
            const T* in = x->data<T>().data();
            T* out = y->data<T>().data();
            parallel_ranges(
                context.threads, x->size(), kParallelGrain, [&](int64_t begin, int64_t end) {
                    if constexpr (std::is_same_v<Op, SigmoidOp> && std::is_same_v<T, float>)
                        ops::sigmoid(in + begin, out + begin, end - begin);
                    else
                        for (int64_t i = begin; i < end; ++i) out[i] = Op::apply(in[i]);
                });
            return {};
        };
        if constexpr (Types == TypeSet::Float)
            return dispatch_float(x->type(), loop);
        else if constexpr (Types == TypeSet::Signed)
            return dispatch_signed(x->type(), loop);
        else
            return dispatch_numeric(x->type(), loop);
    }
};

template <class Op, TypeSet Types>
Result<std::unique_ptr<Kernel>> make_unary(const BuildContext&) {
    return std::make_unique<UnaryKernel<Op, Types>>();
}

// ---- binary ----

struct AddOp {
    template <class T>
    static T apply(T a, T b) {
        return static_cast<T>(a + b);
    }
};
struct SubOp {
    template <class T>
    static T apply(T a, T b) {
        return static_cast<T>(a - b);
    }
};
struct MulOp {
    template <class T>
    static T apply(T a, T b) {
        return static_cast<T>(a * b);
    }
};
struct DivOp {
    template <class T>
    static T apply(T a, T b) {
        // Integer division by zero is undefined behaviour in C++; ONNX leaves the value open.
        if constexpr (std::is_integral_v<T>)
            return b == 0 ? T(0) : static_cast<T>(a / b);
        else
            return a / b;
    }
};
struct EqualOp {
    template <class T>
    static bool apply(T a, T b) {
        return a == b;
    }
};
struct LessOp {
    template <class T>
    static bool apply(T a, T b) {
        return a < b;
    }
};
struct GreaterOp {
    template <class T>
    static bool apply(T a, T b) {
        return a > b;
    }
};
struct LessOrEqualOp {
    template <class T>
    static bool apply(T a, T b) {
        return a <= b;
    }
};
struct GreaterOrEqualOp {
    template <class T>
    static bool apply(T a, T b) {
        return a >= b;
    }
};

template <class Op>
struct ComparisonTraits : std::false_type {};
template <>
struct ComparisonTraits<EqualOp> : std::true_type {};
template <>
struct ComparisonTraits<LessOp> : std::true_type {};
template <>
struct ComparisonTraits<GreaterOp> : std::true_type {};
template <>
struct ComparisonTraits<LessOrEqualOp> : std::true_type {};
template <>
struct ComparisonTraits<GreaterOrEqualOp> : std::true_type {};

// `f` is a lambda, not a function pointer, so it is inlined into the loops.
template <class Out, class A, class B, class F>
void broadcast_loop(const Tensor& a, const Tensor& b, Tensor& out, ml::ThreadPool* pool, F f) {
    const A* pa = a.data<A>().data();
    const B* pb = b.data<B>().data();
    Out* po = out.data<Out>().data();
    const auto run = [&](int64_t o, int64_t ao, int64_t as, int64_t bo, int64_t bs, int64_t n) {
        Out* dst = po + o;
        const A* x = pa + ao;
        const B* y = pb + bo;
        if (as == 1 && bs == 1) {
            for (int64_t i = 0; i < n; ++i) dst[i] = f(x[i], y[i]);
        } else if (as == 1) {
            const B v = *y;
            for (int64_t i = 0; i < n; ++i) dst[i] = f(x[i], v);
        } else if (bs == 1) {
            const A v = *x;
            for (int64_t i = 0; i < n; ++i) dst[i] = f(v, y[i]);
        } else {
            const Out v = f(*x, *y);
            for (int64_t i = 0; i < n; ++i) dst[i] = v;
        }
    };
    parallel_ranges(pool, out.size(), kParallelGrain, [&](int64_t begin, int64_t end) {
        for_each_broadcast_run(out.shape(), a.shape(), b.shape(), begin, end, run);
    });
}

template <class Op, class T>
auto apply_of() {
    return [](T x, T y) { return Op::template apply<T>(x, y); };
}

template <class Op>
class BinaryKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* a = context.input(0);
        const Tensor* b = context.input(1);
        if (!a || !b) return error("input is missing");
        if (a->type() != b->type())
            return error(fmt::format("input types {} and {} differ", to_string(a->type()),
                                     to_string(b->type())));
        TRY(broadcast_shape(a->shape(), b->shape(), m_shape));
        Tensor& out = *context.output(0);
        if constexpr (ComparisonTraits<Op>::value) {
            out.reset(DataType::Bool, m_shape);
            if (a->type() == DataType::Bool) {
                broadcast_loop<bool, bool, bool>(*a, *b, out, context.threads,
                                                 apply_of<Op, bool>());
                return {};
            }
            return dispatch_numeric(a->type(), [&]<class T>() -> Result<void> {
                broadcast_loop<bool, T, T>(*a, *b, out, context.threads, apply_of<Op, T>());
                return {};
            });
        } else {
            out.reset(a->type(), m_shape);
            return dispatch_numeric(a->type(), [&]<class T>() -> Result<void> {
                broadcast_loop<T, T, T>(*a, *b, out, context.threads, apply_of<Op, T>());
                return {};
            });
        }
    }

private:
    Shape m_shape;
};

template <class Op>
Result<std::unique_ptr<Kernel>> make_binary(const BuildContext&) {
    return std::make_unique<BinaryKernel<Op>>();
}

// Pow takes a base of type T and an exponent of any numeric type; the result has type T.
class PowKernel final : public Kernel {
public:
    Result<void> run(const KernelContext& context) override {
        const Tensor* a = context.input(0);
        const Tensor* b = context.input(1);
        if (!a || !b) return error("input is missing");
        TRY(broadcast_shape(a->shape(), b->shape(), m_shape));
        Tensor& out = *context.output(0);
        out.reset(a->type(), m_shape);
        if (a->type() == DataType::Float && b->type() == DataType::Float) {
            broadcast_loop<float, float, float>(*a, *b, out, context.threads, [](float x, float y) {
                // Squaring is the common case (magnitudes, variances).
                return y == 2.0f ? x * x : std::pow(x, y);
            });
            return {};
        }
        return dispatch_signed(a->type(), [&]<class T>() -> Result<void> {
            return dispatch_numeric(b->type(), [&]<class E>() -> Result<void> {
                broadcast_loop<T, T, E>(*a, *b, out, context.threads, [](T x, E y) {
                    return static_cast<T>(std::pow(static_cast<double>(x), static_cast<double>(y)));
                });
                return {};
            });
        });
    }

private:
    Shape m_shape;
};

Result<std::unique_ptr<Kernel>> make_pow(const BuildContext&) {
    return std::make_unique<PowKernel>();
}

}  // namespace

void register_elementwise(OperatorRegistry& registry) {
    registry.add("", "Neg", 6, make_unary<NegOp, TypeSet::Signed>);
    registry.add("", "Relu", 6, make_unary<ReluOp, TypeSet::Signed>);
    registry.add("", "Sqrt", 6, make_unary<SqrtOp, TypeSet::Float>);
    registry.add("", "Log", 6, make_unary<LogOp, TypeSet::Float>);
    registry.add("", "Exp", 6, make_unary<ExpOp, TypeSet::Float>);
    registry.add("", "Tanh", 6, make_unary<TanhOp, TypeSet::Float>);
    registry.add("", "Sigmoid", 6, make_unary<SigmoidOp, TypeSet::Float>);
    registry.add("", "Add", 7, make_binary<AddOp>);
    registry.add("", "Sub", 7, make_binary<SubOp>);
    registry.add("", "Mul", 7, make_binary<MulOp>);
    registry.add("", "Div", 7, make_binary<DivOp>);
    registry.add("", "Equal", 7, make_binary<EqualOp>);
    registry.add("", "Less", 7, make_binary<LessOp>);
    registry.add("", "Greater", 7, make_binary<GreaterOp>);
    registry.add("", "LessOrEqual", 12, make_binary<LessOrEqualOp>);
    registry.add("", "GreaterOrEqual", 12, make_binary<GreaterOrEqualOp>);
    registry.add("", "Floor", 6, make_unary<FloorOp, TypeSet::Float>);
    registry.add("", "Ceil", 6, make_unary<CeilOp, TypeSet::Float>);
    registry.add("", "Abs", 6, make_unary<AbsOp, TypeSet::Numeric>);
    registry.add("", "Erf", 9, make_unary<ErfOp, TypeSet::Float>);
    registry.add("", "Sin", 7, make_unary<SinOp, TypeSet::Float>);
    registry.add("", "Cos", 7, make_unary<CosOp, TypeSet::Float>);
    registry.add("", "Pow", 7, make_pow);
}

}  // namespace ml::onnx::ops
