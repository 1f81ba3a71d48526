// Operators that move elements: Gather, Slice, Concat, Transpose, Pad.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/parallel.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Product of dims in [from, to).
int64_t span_size(std::span<const int64_t> shape, std::size_t from, std::size_t to) {
    int64_t n = 1;
    for (std::size_t i = from; i < to; ++i) n *= shape[i];
    return n;
}

class GatherKernel final : public Kernel {
public:
    explicit GatherKernel(int64_t axis) : m_axis(axis) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* data = context.input(0);
        const Tensor* indices = context.input(1);
        if (!data || !indices) return error("input is missing");
        const std::size_t axis = TRY(normalize_axis(m_axis, data->rank()));
        TRY(read_int_list(*indices, "indices", m_indices));
        const int64_t extent = data->dim(axis);
        for (int64_t& i : m_indices) {
            if (i < -extent || i >= extent)
                return error(fmt::format("index {} is out of range", i));
            if (i < 0) i += extent;
        }
        m_shape.assign(data->shape().begin(), data->shape().begin() + axis);
        m_shape.insert(m_shape.end(), indices->shape().begin(), indices->shape().end());
        m_shape.insert(m_shape.end(), data->shape().begin() + axis + 1, data->shape().end());
        Tensor& out = *context.output(0);
        out.reset(data->type(), m_shape);
        const int64_t outer = span_size(data->shape(), 0, axis);
        const std::size_t block =
            static_cast<std::size_t>(span_size(data->shape(), axis + 1, data->rank())) *
            element_size(data->type());
        std::byte* dst = out.raw();
        for (int64_t o = 0; o < outer; ++o) {
            const std::byte* src = data->raw() + static_cast<std::size_t>(o * extent) * block;
            for (int64_t i : m_indices) {
                std::memcpy(dst, src + static_cast<std::size_t>(i) * block, block);
                dst += block;
            }
        }
        return {};
    }

private:
    int64_t m_axis;
    std::vector<int64_t> m_indices;
    Shape m_shape;
};

Result<std::unique_ptr<Kernel>> make_gather(const BuildContext& context) {
    return std::make_unique<GatherKernel>(context.node.attribute_int("axis", 0));
}

// Copies a strided box of `in` into the dense `out`: out[i] = in[start + i * step] per axis.
void copy_box(const Tensor& in, Tensor& out, std::span<const int64_t> start,
              std::span<const int64_t> step) {
    const std::size_t rank = in.rank();
    const std::size_t size = element_size(in.type());
    if (out.size() == 0) return;
    if (rank == 0) {
        std::memcpy(out.raw(), in.raw(), size);
        return;
    }
    std::array<int64_t, kMaxRank> stride{}, index{};
    int64_t s = 1;
    for (std::size_t k = rank; k-- > 0;) {
        stride[k] = s;
        s *= in.dim(k);
    }
    int64_t base = 0;
    for (std::size_t k = 0; k < rank; ++k) base += start[k] * stride[k];
    const int64_t inner = out.dim(rank - 1);
    const int64_t inner_step = step[rank - 1] * stride[rank - 1];
    std::byte* dst = out.raw();
    int64_t offset = base;
    for (int64_t done = 0; done < out.size(); done += inner) {
        if (inner_step == 1) {
            std::memcpy(dst, in.raw() + static_cast<std::size_t>(offset) * size,
                        static_cast<std::size_t>(inner) * size);
            dst += static_cast<std::size_t>(inner) * size;
        } else {
            for (int64_t i = 0; i < inner; ++i, dst += size)
                std::memcpy(
                    dst, in.raw() + static_cast<std::size_t>(offset + i * inner_step) * size, size);
        }
        for (std::size_t k = rank - 1; k-- > 0;) {
            ++index[k];
            offset += step[k] * stride[k];
            if (index[k] < out.dim(k)) break;
            offset -= step[k] * stride[k] * index[k];
            index[k] = 0;
        }
    }
}

class SliceKernel final : public Kernel {
public:
    // Before opset 10 starts, ends and axes are attributes.
    explicit SliceKernel(std::optional<std::array<std::vector<int64_t>, 3>> attributes)
        : m_attributes(std::move(attributes)) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* data = context.input(0);
        if (!data) return error("input is missing");
        if (m_attributes) {
            m_starts = (*m_attributes)[0];
            m_ends = (*m_attributes)[1];
            m_axes = (*m_attributes)[2];
            m_steps.clear();
        } else {
            if (!context.input(1) || !context.input(2)) return error("starts or ends are missing");
            TRY(read_int_list(*context.input(1), "starts", m_starts));
            TRY(read_int_list(*context.input(2), "ends", m_ends));
            m_axes.clear();
            m_steps.clear();
            if (context.input(3)) TRY(read_int_list(*context.input(3), "axes", m_axes));
            if (context.input(4)) TRY(read_int_list(*context.input(4), "steps", m_steps));
        }
        const std::size_t rank = data->rank();
        if (m_ends.size() != m_starts.size()) return error("starts and ends differ in length");
        if (m_axes.empty())
            for (std::size_t i = 0; i < m_starts.size(); ++i)
                m_axes.push_back(static_cast<int64_t>(i));
        if (m_steps.empty()) m_steps.assign(m_starts.size(), 1);
        if (m_axes.size() != m_starts.size() || m_steps.size() != m_starts.size())
            return error("axes or steps differ in length from starts");
        m_start.assign(rank, 0);
        m_step.assign(rank, 1);
        m_shape.assign(data->shape().begin(), data->shape().end());
        for (std::size_t i = 0; i < m_starts.size(); ++i) {
            const std::size_t axis = TRY(normalize_axis(m_axes[i], rank));
            const int64_t n = data->dim(axis);
            const int64_t step = m_steps[i];
            if (step == 0) return error("step is 0");
            int64_t start = m_starts[i] < 0 ? m_starts[i] + n : m_starts[i];
            int64_t end = m_ends[i] < 0 ? m_ends[i] + n : m_ends[i];
            int64_t count;
            if (step > 0) {
                start = std::clamp<int64_t>(start, 0, n);
                end = std::clamp<int64_t>(end, 0, n);
                count = end > start ? (end - start + step - 1) / step : 0;
            } else {
                start = std::clamp<int64_t>(start, 0, n - 1);
                end = std::clamp<int64_t>(end, -1, n - 1);
                count = start > end ? (start - end - step - 1) / -step : 0;
            }
            m_start[axis] = start;
            m_step[axis] = step;
            m_shape[axis] = count;
        }
        Tensor& out = *context.output(0);
        out.reset(data->type(), m_shape);
        copy_box(*data, out, m_start, m_step);
        return {};
    }

private:
    std::optional<std::array<std::vector<int64_t>, 3>> m_attributes;
    std::vector<int64_t> m_starts, m_ends, m_axes, m_steps, m_start, m_step;
    Shape m_shape;
};

Result<std::unique_ptr<Kernel>> make_slice(const BuildContext& context) {
    if (context.operator_set >= 10) return std::make_unique<SliceKernel>(std::nullopt);
    std::array<std::vector<int64_t>, 3> attributes;
    attributes[0] = context.node.attribute_ints("starts").value_or(std::vector<int64_t>{});
    attributes[1] = context.node.attribute_ints("ends").value_or(std::vector<int64_t>{});
    attributes[2] = context.node.attribute_ints("axes").value_or(std::vector<int64_t>{});
    return std::make_unique<SliceKernel>(std::move(attributes));
}

class ConcatKernel final : public Kernel {
public:
    explicit ConcatKernel(int64_t axis) : m_axis(axis) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* first = context.input(0);
        if (!first) return error("input is missing");
        const std::size_t rank = first->rank();
        const std::size_t axis = TRY(normalize_axis(m_axis, rank));
        m_shape.assign(first->shape().begin(), first->shape().end());
        m_shape[axis] = 0;
        for (const Tensor* t : context.inputs) {
            if (!t) return error("input is missing");
            if (t->type() != first->type() || t->rank() != rank)
                return error("inputs differ in type or rank");
            for (std::size_t k = 0; k < rank; ++k)
                if (k != axis && t->dim(k) != first->dim(k))
                    return error(fmt::format("inputs differ in dimension {}", k));
            m_shape[axis] += t->dim(axis);
        }
        Tensor& out = *context.output(0);
        out.reset(first->type(), m_shape);
        const int64_t outer = span_size(m_shape, 0, axis);
        const std::size_t size = element_size(first->type());
        const std::size_t out_block =
            static_cast<std::size_t>(span_size(m_shape, axis, rank)) * size;
        std::size_t position = 0;
        for (const Tensor* t : context.inputs) {
            const std::size_t block =
                static_cast<std::size_t>(span_size(t->shape(), axis, rank)) * size;
            for (int64_t o = 0; o < outer; ++o)
                std::memcpy(out.raw() + static_cast<std::size_t>(o) * out_block + position,
                            t->raw() + static_cast<std::size_t>(o) * block, block);
            position += block;
        }
        return {};
    }

private:
    int64_t m_axis;
    Shape m_shape;
};

Result<std::unique_ptr<Kernel>> make_concat(const BuildContext& context) {
    if (!context.node.attribute("axis")) return error("axis is required");
    return std::make_unique<ConcatKernel>(context.node.attribute_int("axis", 0));
}

class TransposeKernel final : public Kernel {
public:
    explicit TransposeKernel(std::optional<std::vector<int64_t>> perm) : m_given(std::move(perm)) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        const std::size_t rank = x->rank();
        if (m_given) {
            m_perm = *m_given;
            if (m_perm.size() != rank) return error("perm does not match the input rank");
        } else {
            m_perm.resize(rank);
            for (std::size_t k = 0; k < rank; ++k) m_perm[k] = static_cast<int64_t>(rank - 1 - k);
        }
        m_shape.resize(rank);
        std::array<int64_t, kMaxRank> in_stride{};
        int64_t s = 1;
        for (std::size_t k = rank; k-- > 0;) {
            in_stride[k] = s;
            s *= x->dim(k);
        }
        // A repeated axis would read past the input, so perm must be a permutation.
        std::array<bool, kMaxRank> used{};
        if (rank > kMaxRank) return error("rank is too high");
        for (std::size_t k = 0; k < rank; ++k) {
            const int64_t p = m_perm[k];
            if (p < 0 || p >= static_cast<int64_t>(rank) || used[static_cast<std::size_t>(p)])
                return error("perm is not a permutation of the axes");
            used[static_cast<std::size_t>(p)] = true;
            m_shape[k] = x->dim(static_cast<std::size_t>(p));
        }
        Tensor& out = *context.output(0);
        out.reset(x->type(), m_shape);
        // A transpose is a strided copy over a view whose axis k walks input axis perm[k].
        return dispatch_any(x->type(), [&]<class T>() -> Result<void> {
            const T* src = x->data<T>().data();
            T* dst = out.data<T>().data();
            if (out.size() == 0) return {};
            if (rank == 0) {
                dst[0] = src[0];
                return {};
            }
            std::array<int64_t, kMaxRank> stride{};
            for (std::size_t k = 0; k < rank; ++k)
                stride[k] = in_stride[static_cast<std::size_t>(m_perm[k])];
            const int64_t inner = m_shape[rank - 1];
            const int64_t inner_stride = stride[rank - 1];
            // Output rows [begin, end) of `inner` elements each; a row's start in the input
            // comes from its index over the leading axes.
            const auto rows = [&](int64_t begin, int64_t end) {
                std::array<int64_t, kMaxRank> index{};
                int64_t offset = 0;
                for (int64_t k = static_cast<int64_t>(rank) - 2, rest = begin; k >= 0; --k) {
                    const auto axis = static_cast<std::size_t>(k);
                    index[axis] = rest % m_shape[axis];
                    rest /= m_shape[axis];
                    offset += index[axis] * stride[axis];
                }
                T* to = dst + begin * inner;
                for (int64_t row = begin; row < end; ++row, to += inner) {
                    if (inner_stride == 1)
                        std::copy(src + offset, src + offset + inner, to);
                    else
                        for (int64_t i = 0; i < inner; ++i) to[i] = src[offset + i * inner_stride];
                    for (std::size_t k = rank - 1; k-- > 0;) {
                        ++index[k];
                        offset += stride[k];
                        if (index[k] < m_shape[k]) break;
                        offset -= stride[k] * index[k];
                        index[k] = 0;
                    }
                }
            };
            parallel_ranges(context.threads, out.size() / inner, row_grain(inner), rows);
            return {};
        });
    }

private:
    std::optional<std::vector<int64_t>> m_given;
    std::vector<int64_t> m_perm;
    Shape m_shape;
};

Result<std::unique_ptr<Kernel>> make_transpose(const BuildContext& context) {
    return std::make_unique<TransposeKernel>(context.node.attribute_ints("perm"));
}

enum class PadMode { Constant, Reflect, Edge };

class PadKernel final : public Kernel {
public:
    PadKernel(PadMode mode, std::optional<std::vector<int64_t>> pads, float value)
        : m_mode(mode), m_attribute_pads(std::move(pads)), m_attribute_value(value) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        if (m_attribute_pads) {
            m_pads = *m_attribute_pads;
        } else {
            if (!context.input(1)) return error("pads are missing");
            TRY(read_int_list(*context.input(1), "pads", m_pads));
        }
        const std::size_t rank = x->rank();
        if (m_pads.size() != 2 * rank) return error("pads do not match the input rank");
        m_shape.resize(rank);
        for (std::size_t k = 0; k < rank; ++k) {
            m_shape[k] = x->dim(k) + m_pads[k] + m_pads[k + rank];
            if (m_shape[k] < 0) return error("pads remove more than the input holds");
            if (m_mode != PadMode::Constant && x->dim(k) == 0 && m_shape[k] > 0)
                return error("cannot reflect or extend an empty axis");
            if (m_mode == PadMode::Reflect &&
                (m_pads[k] >= x->dim(k) || m_pads[k + rank] >= x->dim(k)) && x->dim(k) > 1 &&
                (m_pads[k] > 0 || m_pads[k + rank] > 0))
                return error("reflect pads must be smaller than the axis");
        }
        Tensor& out = *context.output(0);
        out.reset(x->type(), m_shape);
        return dispatch_any(x->type(), [&]<class T>() -> Result<void> {
            T value{};
            if constexpr (std::is_arithmetic_v<T>) {
                value = static_cast<T>(m_attribute_value);
                if (const Tensor* v = context.input(2); v && v->size() == 1) {
                    if (v->type() != x->type()) return error("constant_value type differs");
                    value = v->data<T>()[0];
                }
            }
            fill<T>(*x, out, value);
            return {};
        });
    }

private:
    // Maps an output coordinate to an input one, or -1 for the constant.
    int64_t source(int64_t i, int64_t n) const {
        if (i >= 0 && i < n) return i;
        switch (m_mode) {
            case PadMode::Constant:
                return -1;
            case PadMode::Edge:
                return i < 0 ? 0 : n - 1;
            case PadMode::Reflect: {
                if (n == 1) return 0;
                const int64_t period = 2 * (n - 1);
                int64_t r = i % period;
                if (r < 0) r += period;
                return r < n ? r : period - r;
            }
        }
        return -1;
    }

    template <class T>
    void fill(const Tensor& x, Tensor& out, T value) const {
        const std::size_t rank = x.rank();
        const T* src = x.data<T>().data();
        T* dst = out.data<T>().data();
        if (rank == 0) {
            if (out.size() == 1) dst[0] = src[0];
            return;
        }
        std::array<int64_t, kMaxRank> index{}, stride{};
        int64_t s = 1;
        for (std::size_t k = rank; k-- > 0;) {
            stride[k] = s;
            s *= x.dim(k);
        }
        for (int64_t o = 0; o < out.size(); ++o) {
            int64_t offset = 0;
            bool constant = false;
            for (std::size_t k = 0; k < rank; ++k) {
                const int64_t at = source(index[k] - m_pads[k], x.dim(k));
                if (at < 0) {
                    constant = true;
                    break;
                }
                offset += at * stride[k];
            }
            dst[o] = constant ? value : src[offset];
            for (std::size_t k = rank; k-- > 0;) {
                if (++index[k] < m_shape[k]) break;
                index[k] = 0;
            }
        }
    }

    PadMode m_mode;
    std::optional<std::vector<int64_t>> m_attribute_pads;
    float m_attribute_value;
    std::vector<int64_t> m_pads;
    Shape m_shape;
};

Result<std::unique_ptr<Kernel>> make_pad(const BuildContext& context) {
    const std::string mode = context.node.attribute_string("mode", "constant");
    PadMode pad_mode;
    if (mode == "constant")
        pad_mode = PadMode::Constant;
    else if (mode == "reflect")
        pad_mode = PadMode::Reflect;
    else if (mode == "edge")
        pad_mode = PadMode::Edge;
    else
        return error(fmt::format("unsupported mode '{}'", mode));
    if (context.operator_set >= 11)
        return std::make_unique<PadKernel>(pad_mode, std::nullopt, 0.0f);
    return std::make_unique<PadKernel>(pad_mode, context.node.attribute_ints("pads"),
                                       context.node.attribute_float("value", 0.0f));
}

}  // namespace

void register_indexing(OperatorRegistry& registry) {
    registry.add("", "Gather", 1, make_gather);
    registry.add("", "Slice", 1, make_slice);
    registry.add("", "Concat", 4, make_concat);
    registry.add("", "Transpose", 1, make_transpose);
    registry.add("", "Pad", 2, make_pad);
}

}  // namespace ml::onnx::ops
