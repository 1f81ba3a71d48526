// Softmax, LogSoftmax, LayerNormalization and BatchNormalization.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/activation.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/parallel.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Before opset 13 the input is seen as a matrix split at `axis`; from 13 the operator runs
// along the one axis.
template <bool IsLog>
class SoftmaxKernel final : public Kernel {
public:
    // m_coerce selects the pre-opset-13 reading: everything from the axis onward is one flattened
    // softmax dimension.
    SoftmaxKernel(int64_t axis, bool coerce_to_matrix) : m_axis(axis), m_coerce(coerce_to_matrix) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        // The rank is raised to at least 1, so a scalar still accepts axis 0 or -1.
        const std::size_t axis = TRY(normalize_axis(m_axis, std::max<std::size_t>(x->rank(), 1)));
        int64_t outer = 1, n = 1, inner = 1;
        // Example: x [2,3,4] with axis 1 gives outer 2, n 3 and inner 4. In coerce mode the same
        // input gives outer 2, n 12 and inner 1.
        for (std::size_t k = 0; k < x->rank(); ++k) {
            if (k < axis)
                outer *= x->dim(k);
            else if (k == axis || m_coerce)
                n *= x->dim(k);
            else
                inner *= x->dim(k);
        }
        Tensor& out = *context.output(0);
        out.reset(x->type(), x->shape());
        return dispatch_float(x->type(), [&]<class T>() -> Result<void> {
            const T* src = x->data<T>().data();
            T* dst = out.data<T>().data();
            // Each (o, i) pair is one independent softmax over n values.
            parallel_ranges(context.threads, outer * inner, row_grain(n),
                            [&](int64_t begin, int64_t end) {
                                for (int64_t row = begin; row < end; ++row) {
                                    // Row `row` is split into an outer index o and an inner index
                                    // i. Its j-th value sits at o*n*inner + j*inner + i, so values
                                    // inner elements apart belong to the same softmax.
                                    const int64_t o = row / inner, i = row % inner;
                                    const T* in = src + o * n * inner + i;
                                    T* result = dst + o * n * inner + i;
                                    // The maximum is subtracted before exponentiating, so exp
                                    // never overflows and the largest term is exp(0) = 1.
                                    T top = -std::numeric_limits<T>::infinity();
                                    for (int64_t j = 0; j < n; ++j)
                                        top = std::max(top, in[j * inner]);
                                    if constexpr (!IsLog && std::is_same_v<T, float>) {
                                        if (inner == 1) {
                                            // Contiguous rows: the vectorised exponential.
                                            const float sum = exp_shifted(in, result, n, top);
                                            for (int64_t j = 0; j < n; ++j) result[j] /= sum;
                                            continue;
                                        }
                                    }
                                    // This general path covers log-softmax, double precision and
                                    // strided rows.
                                    T sum = 0;
                                    for (int64_t j = 0; j < n; ++j) {
                                        const T e = std::exp(in[j * inner] - top);
                                        sum += e;
                                        if constexpr (!IsLog) result[j * inner] = e;
                                    }
                                    if constexpr (IsLog) {
                                        // log-softmax is x - (top + log(sum)). Example: inputs
                                        // {1,1} give top 1 and sum 2, so each output is -log 2.
                                        const T offset = top + std::log(sum);
                                        for (int64_t j = 0; j < n; ++j)
                                            result[j * inner] = in[j * inner] - offset;
                                    } else {
                                        for (int64_t j = 0; j < n; ++j) result[j * inner] /= sum;
                                    }
                                }
                            });
            return {};
        });
    }

private:
    int64_t m_axis;
    bool m_coerce;
};

template <bool IsLog>
Result<std::unique_ptr<Kernel>> make_softmax(const BuildContext& context) {
    // Before opset 13 the default axis is 1 and the tail is flattened. From 13 the default is -1
    // and the operator runs over that single axis.
    const bool coerce = context.operator_set < 13;
    return std::make_unique<SoftmaxKernel<IsLog>>(
        context.node.attribute_int("axis", coerce ? 1 : -1), coerce);
}

// Normalises over the axes from `axis` on; Mean and InvStdDev keep the leading axes and ones.
class LayerNormalizationKernel final : public Kernel {
public:
    LayerNormalizationKernel(int64_t axis, float epsilon) : m_axis(axis), m_epsilon(epsilon) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* scale = context.input(1);
        const Tensor* bias = context.input(2);
        if (!x || !scale) return error("input is missing");
        // Unlike Softmax, the rank is not raised here, so the axis must fit x's real rank.
        const std::size_t axis = TRY(normalize_axis(m_axis, x->rank()));
        int64_t outer = 1, n = 1;
        m_stat_shape.clear();
        // Example: x [2,3,4] with axis -1 gives axis 2, outer 6, n 4 and stat shape [2,3,1].
        for (std::size_t k = 0; k < x->rank(); ++k) {
            (k < axis ? outer : n) *= x->dim(k);
            m_stat_shape.push_back(k < axis ? x->dim(k) : 1);
        }
        const std::span<const int64_t> normalized(x->shape().begin() + static_cast<long>(axis),
                                                  x->shape().end());
        // scale and bias must broadcast to exactly the normalised axes. For example, [4] or [1]
        // fit [4], but [1,4] gives [1,4], which is refused.
        for (const Tensor* t : {scale, bias}) {
            if (!t) continue;
            if (t->type() != x->type()) return error("scale and bias must have the input type");
            Shape shape;
            TRY(broadcast_shape(t->shape(), normalized, shape));
            if (!std::equal(shape.begin(), shape.end(), normalized.begin(), normalized.end()))
                return error("scale or bias does not broadcast to the normalised axes");
        }
        Tensor& y = *context.output(0);
        y.reset(x->type(), x->shape());
        Tensor* mean_out = context.output(1);
        Tensor* inv_out = context.output(2);
        if (mean_out) mean_out->reset(DataType::Float, m_stat_shape);
        if (inv_out) inv_out->reset(DataType::Float, m_stat_shape);
        return dispatch_float(x->type(), [&]<class T>() -> Result<void> {
            // Each parameter is expanded into n floats laid out like one normalised row, so the
            // inner loop can index it by j.
            broadcast_parameter<T>(scale, normalized, m_scale);
            if (bias)
                broadcast_parameter<T>(bias, normalized, m_bias);
            else
                m_bias.assign(static_cast<std::size_t>(n), 0.0f);
            const T* src = x->data<T>().data();
            T* dst = y.data<T>().data();
            parallel_ranges(context.threads, outer, row_grain(n), [&](int64_t begin, int64_t end) {
                for (int64_t o = begin; o < end; ++o) {
                    const T* in = src + o * n;
                    T* result = dst + o * n;
                    // The mean and variance are taken in two passes in double. The variance
                    // divides by n, not n - 1.
                    const double sum = sum_of(in, n, [](double v) { return v; });
                    const float mean = static_cast<float>(sum / static_cast<double>(n));
                    const double squares = sum_of(in, n, [mean](double v) {
                        const double d = v - mean;
                        return d * d;
                    });
                    const float variance = static_cast<float>(squares / static_cast<double>(n));
                    const float inv = 1.0f / std::sqrt(variance + m_epsilon);
                    for (int64_t j = 0; j < n; ++j) {
                        const auto idx = static_cast<std::size_t>(j);
                        result[j] = static_cast<T>(
                            (static_cast<float>(in[j]) - mean) * inv * m_scale[idx] + m_bias[idx]);
                    }
                    // There is one statistic per row o, and row o matches the flat index into the
                    // stat shape.
                    if (mean_out) mean_out->data<float>()[static_cast<std::size_t>(o)] = mean;
                    if (inv_out) inv_out->data<float>()[static_cast<std::size_t>(o)] = inv;
                }
            });
            return {};
        });
    }

private:
    // The sum of f(in[j]) in double, over eight running sums, so the additions do not wait on
    // each other.
    template <class T, class F>
    static double sum_of(const T* in, int64_t n, F f) {
        // Eight separate sums let the additions run in parallel. The leftover elements after the
        // last full group of eight go into lane 0.
        double lanes[8] = {};
        int64_t j = 0;
        for (; j + 8 <= n; j += 8)
            for (int l = 0; l < 8; ++l) lanes[l] += f(static_cast<double>(in[j + l]));
        for (; j < n; ++j) lanes[0] += f(static_cast<double>(in[j]));
        return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
               ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    }

    template <class T>
    static void broadcast_parameter(const Tensor* t, std::span<const int64_t> shape,
                                    std::vector<float>& out) {
        // The parameter is expanded into a dense float vector with `shape`'s element count.
        // Broadcast axes repeat values.
        out.resize(static_cast<std::size_t>(element_count(shape)));
        const T* values = t->data<T>().data();
        for_each_broadcast_element<1>(shape, {std::span<const int64_t>(t->shape())},
                                      [&](int64_t o, const std::array<int64_t, 1>& at) {
                                          out[static_cast<std::size_t>(o)] =
                                              static_cast<float>(values[at[0]]);
                                      });
    }

    int64_t m_axis;
    float m_epsilon;
    Shape m_stat_shape;
    std::vector<float> m_scale, m_bias;
};

Result<std::unique_ptr<Kernel>> make_layer_normalization(const BuildContext& context) {
    // Only stash_type 1 is accepted. The defaults are axis -1 and epsilon 1e-5.
    if (context.node.attribute_int("stash_type", 1) != 1)
        return error("only stash_type 1 (float) is supported");
    return std::make_unique<LayerNormalizationKernel>(
        context.node.attribute_int("axis", -1), context.node.attribute_float("epsilon", 1e-5f));
}

// Inference form: y = scale * (x - mean) / sqrt(var + epsilon) + bias, per channel (axis 1).
// In training mode the batch's own statistics are used and running statistics are returned.
class BatchNormalizationKernel final : public Kernel {
public:
    BatchNormalizationKernel(float epsilon, float momentum, bool training)
        : m_epsilon(epsilon), m_momentum(momentum), m_training(training) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        const Tensor* scale = context.input(1);
        const Tensor* bias = context.input(2);
        const Tensor* mean = context.input(3);
        const Tensor* var = context.input(4);
        if (!x || !scale || !bias || !mean || !var) return error("input is missing");
        if (x->rank() < 2) return error("input must have a channel axis");
        const int64_t batch = x->dim(0), channels = x->dim(1);
        const int64_t spatial = channels ? x->size() / (batch * channels) : 0;
        // All four parameters must hold exactly one value per channel.
        for (const Tensor* t : {scale, bias, mean, var})
            if (t->size() != channels) return error("parameters must have one value per channel");
        Tensor& y = *context.output(0);
        y.reset(x->type(), x->shape());
        return dispatch_float(x->type(), [&]<class T>() -> Result<void> {
            // The parameter types are checked inside the dispatch, after the input type itself has
            // been accepted.
            for (const Tensor* t : {scale, bias, mean, var})
                if (t->type() != x->type()) return error("parameters must have the input type");
            const T* src = x->data<T>().data();
            T* dst = y.data<T>().data();
            const T* s = scale->data<T>().data();
            const T* b = bias->data<T>().data();
            const T* mu = mean->data<T>().data();
            const T* sigma = var->data<T>().data();
            // The running statistics are produced only in training mode, and only for outputs that
            // are present.
            Tensor* running_mean = m_training ? context.output(1) : nullptr;
            Tensor* running_var = m_training ? context.output(2) : nullptr;
            if (running_mean) running_mean->reset(x->type(), mean->shape());
            if (running_var) running_var->reset(x->type(), var->shape());
            for (int64_t c = 0; c < channels; ++c) {
                T channel_mean = mu[c], channel_var = sigma[c];
                // In training, the channel's mean and variance are computed from this batch over
                // every batch and spatial position. The variance divides by the count, not count -
                // 1.
                if (m_training) {
                    double sum = 0, squares = 0;
                    for (int64_t n = 0; n < batch; ++n)
                        for (int64_t i = 0; i < spatial; ++i)
                            sum += static_cast<double>(src[(n * channels + c) * spatial + i]);
                    const double count = static_cast<double>(batch * spatial);
                    const double m = sum / count;
                    for (int64_t n = 0; n < batch; ++n)
                        for (int64_t i = 0; i < spatial; ++i) {
                            const double d = src[(n * channels + c) * spatial + i] - m;
                            squares += d * d;
                        }
                    channel_mean = static_cast<T>(m);
                    channel_var = static_cast<T>(squares / count);
                    // Running value = old * momentum + batch * (1 - momentum). Example: momentum
                    // 0.9, an old mean of 1 and a batch mean of 2 give 1.1.
                    const T keep = static_cast<T>(m_momentum);
                    if (running_mean)
                        running_mean->data<T>()[static_cast<std::size_t>(c)] =
                            mu[c] * keep + channel_mean * (T(1) - keep);
                    if (running_var)
                        running_var->data<T>()[static_cast<std::size_t>(c)] =
                            sigma[c] * keep + channel_var * (T(1) - keep);
                }
                // Folding scale, mean and variance into one factor and one shift turns each
                // element into one multiply-add. This matches scale * (x - mean) / sqrt(var +
                // epsilon) + bias.
                const T factor = s[c] / std::sqrt(channel_var + static_cast<T>(m_epsilon));
                const T shift = b[c] - channel_mean * factor;
                for (int64_t n = 0; n < batch; ++n) {
                    // The layout is batch, then channel, then spatial, so channel c of sample n
                    // starts at (n * channels + c) * spatial.
                    const int64_t base = (n * channels + c) * spatial;
                    for (int64_t i = 0; i < spatial; ++i)
                        dst[base + i] = src[base + i] * factor + shift;
                }
            }
            return {};
        });
    }

private:
    float m_epsilon, m_momentum;
    bool m_training;
};

Result<std::unique_ptr<Kernel>> make_batch_normalization(const BuildContext& context) {
    const Node& node = context.node;
    // training_mode is honoured only from opset 14. Earlier opsets always use the stored
    // statistics. The defaults are epsilon 1e-5 and momentum 0.9.
    const bool training = context.operator_set >= 14 && node.attribute_int("training_mode", 0) != 0;
    return std::make_unique<BatchNormalizationKernel>(
        node.attribute_float("epsilon", 1e-5f), node.attribute_float("momentum", 0.9f), training);
}

}  // namespace

void register_normalization(OperatorRegistry& registry) {
    // Softmax and LogSoftmax are registered from opset 1, LayerNormalization from 17 and
    // BatchNormalization from 7.
    registry.add("", "Softmax", 1, make_softmax<false>);
    registry.add("", "LogSoftmax", 1, make_softmax<true>);
    registry.add("", "LayerNormalization", 17, make_layer_normalization);
    registry.add("", "BatchNormalization", 7, make_batch_normalization);
}

}  // namespace ml::onnx::ops
