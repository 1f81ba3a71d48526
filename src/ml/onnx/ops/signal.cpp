// Spectral operators: HannWindow, DFT and STFT. Transforms are computed in double precision
// with a table of twiddle factors per length.
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/ops/dispatch.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Accepts a one-element int64 or int32 tensor and widens it to int64; `what` names the value in
// both error messages.
Result<int64_t> read_scalar_int(const Tensor& t, std::string_view what) {
    if (t.size() != 1) return error(fmt::format("{} must be a scalar", what));
    if (t.type() == DataType::Int64) return t.data<int64_t>()[0];
    if (t.type() == DataType::Int32) return t.data<int32_t>()[0];
    return error(fmt::format("{} must be int64 or int32", what));
}

// e^(-2πi k/n) for k in [0, n); conjugated for the inverse.
void twiddles(int64_t n, bool inverse, std::vector<std::complex<double>>& table) {
    // The table is rebuilt only when its size differs from n. Each kernel keeps its own table and
    // always passes the same direction: DFT its fixed inverse flag, STFT forward. So a table of
    // the right size already holds the right factors.
    if (static_cast<int64_t>(table.size()) == n) return;
    table.resize(static_cast<std::size_t>(n));
    const double sign = inverse ? 1.0 : -1.0;
    for (int64_t k = 0; k < n; ++k)
        table[static_cast<std::size_t>(k)] = std::polar(
            1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
}

bool power_of_two(int64_t n) {
    // Subtracting one flips the lowest set bit and every bit below it, so the AND is zero only
    // when exactly one bit is set: 8 & 7 = 0, while 12 & 11 = 8.
    return n > 0 && (n & (n - 1)) == 0;
}

// In-place iterative radix-2 transform of n (a power of two) values with the table of twiddles.
void fft(std::complex<double>* v, int64_t n, const std::vector<std::complex<double>>& w) {
    // Bit-reversal permutation: j is kept equal to i with its bits reversed, by adding one from
    // the top bit down. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6; swapping only when i <
    // j exchanges each pair once.
    for (int64_t i = 1, j = 0; i < n; ++i) {
        int64_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(v[i], v[j]);
    }
    // Butterflies over blocks of size 2, 4, …, n; stride = n / size picks factors so that
    // w[k·stride] = e^(∓2πik/size). For n = 8 and size 4, k = 0 and 1 use w[0] and w[2].
    for (int64_t size = 2; size <= n; size <<= 1) {
        const int64_t half = size / 2, stride = n / size;
        for (int64_t start = 0; start < n; start += size)
            for (int64_t k = 0; k < half; ++k) {
                const std::complex<double> t =
                    v[start + k + half] * w[static_cast<std::size_t>(k * stride)];
                // The upper slot is written before the lower one because it needs the old v[start
                // + k]; t already holds the twiddled upper value.
                v[start + k + half] = v[start + k] - t;
                v[start + k] += t;
            }
    }
}

// out[b] = Σ_t in[t] · w[(b·t) mod n] for b < bins; `in` has `count` values (zero beyond).
// Power-of-two lengths take the fast transform through `scratch`.
void dft(const std::complex<double>* in, int64_t count, int64_t n, int64_t bins,
         const std::vector<std::complex<double>>& w, std::complex<double>* out,
         std::vector<std::complex<double>>& scratch) {
    // Samples past n are ignored and positions from count up to n count as zero, so a longer input
    // is truncated and a shorter one padded.
    const int64_t used = std::min(count, n);
    // The fast path needs a power of two; lengths below 8 and all other lengths take the direct
    // O(bins·used) sum.
    if (power_of_two(n) && n >= 8) {
        // Zero-filling the whole scratch first supplies the padding beyond `used`; only the first
        // bins results are copied out, and bins never exceeds n for the callers here.
        scratch.assign(static_cast<std::size_t>(n), 0.0);
        std::copy(in, in + used, scratch.begin());
        fft(scratch.data(), n, w);
        std::copy(scratch.begin(), scratch.begin() + bins, out);
        return;
    }
    for (int64_t b = 0; b < bins; ++b) {
        std::complex<double> sum = 0;
        // index tracks (b·t) mod n by addition instead of multiplication. Since b < n, one step
        // never reaches 2n, so the modulo only subtracts n: for n = 6 and b = 4 it runs 0, 4, 2,
        // 0, 4.
        int64_t index = 0;
        for (int64_t t = 0; t < used; ++t) {
            sum += in[t] * w[static_cast<std::size_t>(index)];
            index += b;
            if (index >= n) index %= n;
        }
        out[b] = sum;
    }
}

class HannWindowKernel final : public Kernel {
public:
    HannWindowKernel(DataType type, bool periodic) : m_type(type), m_periodic(periodic) {}
    Result<void> run(const KernelContext& context) override {
        const Tensor* size = context.input(0);
        if (!size) return error("input is missing");
        const int64_t n = TRY(read_scalar_int(*size, "size"));
        if (n < 0) return error("size must not be negative");
        Tensor& out = *context.output(0);
        out.reset(m_type, std::span<const int64_t>(&n, 1));
        // The periodic window divides by n; the symmetric one divides by n − 1, so it ends back at
        // zero. For n = 4, periodic gives 0, 0.5, 1, 0.5 and symmetric gives 0, 0.75, 0.75, 0.
        const double period = static_cast<double>(m_periodic ? n : n - 1);
        return dispatch_float(m_type, [&]<class T>() -> Result<void> {
            auto values = out.data<T>();
            for (int64_t i = 0; i < n; ++i)
                values[static_cast<std::size_t>(i)] = static_cast<T>(
                    0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / period));
            return {};
        });
    }

private:
    DataType m_type;
    bool m_periodic;
};

Result<std::unique_ptr<Kernel>> make_hann_window(const BuildContext& context) {
    // output_datatype defaults to 1 and is read as a DataType; anything but Float or Double is
    // rejected when the kernel is built. periodic also defaults to 1, meaning periodic.
    const auto type = static_cast<DataType>(context.node.attribute_int("output_datatype", 1));
    if (type != DataType::Float && type != DataType::Double)
        return error(fmt::format("unsupported output_datatype {}", to_string(type)));
    return std::make_unique<HannWindowKernel>(type, context.node.attribute_int("periodic", 1) != 0);
}

// Reads element i of a real ([.., 1]) or complex ([.., 2]) signal as a complex number.
template <class T>
std::complex<double> sample(const T* data, bool complex, int64_t i) {
    // Complex samples are interleaved real/imaginary pairs, so element i starts at 2i; a real
    // sample gets a zero imaginary part.
    if (complex) return {static_cast<double>(data[2 * i]), static_cast<double>(data[2 * i + 1])};
    return {static_cast<double>(data[i]), 0.0};
}

class DftKernel final : public Kernel {
public:
    DftKernel(int64_t axis, bool inverse, bool onesided)
        : m_axis(axis), m_inverse(inverse), m_onesided(onesided) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* x = context.input(0);
        if (!x) return error("input is missing");
        if (x->rank() < 3 || (x->dim(x->rank() - 1) != 1 && x->dim(x->rank() - 1) != 2))
            return error("input must be [batch, ..., 1 or 2]");
        const bool complex = x->dim(x->rank() - 1) == 2;
        // Normalised against rank − 1 dimensions so that the trailing component axis (1 for real,
        // 2 for complex) is not counted.
        const std::size_t axis = TRY(normalize_axis(m_axis, x->rank() - 1));
        if (axis == 0) return error("axis must not be the batch axis");
        const int64_t length = x->dim(axis);
        // n defaults to the length along the axis; an optional second input overrides it, and dft
        // then truncates or zero-pads to it.
        int64_t n = length;
        if (const Tensor* given = context.input(1)) n = TRY(read_scalar_int(*given, "dft_length"));
        if (n <= 0) return error("dft_length must be positive");
        if (m_onesided && m_inverse) return error("onesided inverse transforms are not supported");
        // A onesided transform keeps bins 0 through n/2, e.g. 5 bins for both n = 8 and n = 9.
        const int64_t bins = m_onesided ? n / 2 + 1 : n;
        int64_t outer = 1, inner = 1;
        // outer multiplies the dimensions before the axis and inner those after it, leaving out
        // the component axis. For [2, 3, 10, 4, 2] with axis 2, outer = 6 and inner = 4, and
        // sample t of line (o, i) sits at ((o·length + t)·inner + i)·width.
        for (std::size_t k = 0; k + 1 < x->rank(); ++k) {
            if (k < axis) outer *= x->dim(k);
            if (k > axis) inner *= x->dim(k);
        }
        Shape shape = x->shape();
        shape[axis] = bins;
        shape.back() = 2;
        Tensor& out = *context.output(0);
        out.reset(x->type(), shape);
        twiddles(n, m_inverse, m_twiddles);
        m_in.resize(static_cast<std::size_t>(length));
        m_out.resize(static_cast<std::size_t>(bins));
        // Only the inverse is scaled, by 1/n, so the inverse of a forward transform of the same
        // length returns the input up to rounding.
        const double scale = m_inverse ? 1.0 / static_cast<double>(n) : 1.0;
        return dispatch_float(x->type(), [&]<class T>() -> Result<void> {
            const T* src = x->data<T>().data();
            T* dst = out.data<T>().data();
            const int64_t width = complex ? 2 : 1;
            for (int64_t o = 0; o < outer; ++o) {
                for (int64_t i = 0; i < inner; ++i) {
                    for (int64_t t = 0; t < length; ++t)
                        m_in[static_cast<std::size_t>(t)] =
                            sample(src + ((o * length + t) * inner + i) * width, complex, 0);
                    dft(m_in.data(), length, n, bins, m_twiddles, m_out.data(), m_scratch);
                    for (int64_t b = 0; b < bins; ++b) {
                        T* at = dst + ((o * bins + b) * inner + i) * 2;
                        at[0] = static_cast<T>(m_out[static_cast<std::size_t>(b)].real() * scale);
                        at[1] = static_cast<T>(m_out[static_cast<std::size_t>(b)].imag() * scale);
                    }
                }
            }
            return {};
        });
    }

private:
    int64_t m_axis;
    bool m_inverse, m_onesided;
    std::vector<std::complex<double>> m_twiddles, m_in, m_out, m_scratch;
};

Result<std::unique_ptr<Kernel>> make_dft(const BuildContext& context) {
    const Node& node = context.node;
    // axis defaults to 1; inverse and onesided default to off.
    return std::make_unique<DftKernel>(node.attribute_int("axis", 1),
                                       node.attribute_int("inverse", 0) != 0,
                                       node.attribute_int("onesided", 0) != 0);
}

// STFT over [batch, length, 1 or 2]: frames of frame_length every frame_step, each multiplied
// by the window (float or double, independent of the signal's type), then transformed.
class StftKernel final : public Kernel {
public:
    explicit StftKernel(bool onesided) : m_onesided(onesided) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* signal = context.input(0);
        const Tensor* step_input = context.input(1);
        const Tensor* window = context.input(2);
        const Tensor* length_input = context.input(3);
        if (!signal || !step_input) return error("input is missing");
        if (signal->rank() != 3 || (signal->dim(2) != 1 && signal->dim(2) != 2))
            return error("signal must be [batch, length, 1 or 2]");
        const bool complex = signal->dim(2) == 2;
        const int64_t step = TRY(read_scalar_int(*step_input, "frame_step"));
        if (step <= 0) return error("frame_step must be positive");
        int64_t frame = -1;
        if (length_input) frame = TRY(read_scalar_int(*length_input, "frame_length"));
        if (window) {
            if (window->rank() != 1) return error("window must be one-dimensional");
            // When both a window and frame_length are given they must agree; the window's length
            // then sets the frame.
            if (frame >= 0 && frame != window->dim(0))
                return error("window length differs from frame_length");
            frame = window->dim(0);
            m_window.resize(static_cast<std::size_t>(frame));
            // The window is converted to double whatever its float type, so its type may differ
            // from the signal's.
            TRY(dispatch_float(window->type(), [&]<class W>() -> Result<void> {
                auto values = window->data<W>();
                for (std::size_t i = 0; i < values.size(); ++i)
                    m_window[i] = static_cast<double>(values[i]);
                return {};
            }));
        } else {
            if (frame < 0) return error("frame_length or window is required");
            m_window.assign(static_cast<std::size_t>(frame), 1.0);
        }
        // This also rejects a window or frame_length of zero.
        if (frame <= 0) return error("frame_length must be positive");
        if (m_onesided && complex) return error("a complex signal has no onesided transform");
        const int64_t batch = signal->dim(0), length = signal->dim(1);
        // Only whole frames are taken: with length 10, frame 4 and step 3 there are (10 − 4) / 3 +
        // 1 = 3 frames, starting at 0, 3 and 6. A signal shorter than one frame yields none.
        const int64_t frames = length >= frame ? (length - frame) / step + 1 : 0;
        const int64_t bins = m_onesided ? frame / 2 + 1 : frame;
        const int64_t shape[] = {batch, frames, bins, 2};
        Tensor& out = *context.output(0);
        out.reset(signal->type(), shape);
        twiddles(frame, false, m_twiddles);
        m_in.resize(static_cast<std::size_t>(frame));
        m_out.resize(static_cast<std::size_t>(bins));
        return dispatch_float(signal->type(), [&]<class T>() -> Result<void> {
            const T* src = signal->data<T>().data();
            T* dst = out.data<T>().data();
            const int64_t width = complex ? 2 : 1;
            for (int64_t b = 0; b < batch; ++b) {
                const T* row = src + b * length * width;
                for (int64_t f = 0; f < frames; ++f) {
                    // The last index read is (frames − 1)·step + frame − 1, which the frame count
                    // above keeps below length.
                    for (int64_t t = 0; t < frame; ++t)
                        m_in[static_cast<std::size_t>(t)] = sample(row, complex, f * step + t) *
                                                            m_window[static_cast<std::size_t>(t)];
                    dft(m_in.data(), frame, frame, bins, m_twiddles, m_out.data(), m_scratch);
                    T* at = dst + (b * frames + f) * bins * 2;
                    for (int64_t k = 0; k < bins; ++k) {
                        at[2 * k] = static_cast<T>(m_out[static_cast<std::size_t>(k)].real());
                        at[2 * k + 1] = static_cast<T>(m_out[static_cast<std::size_t>(k)].imag());
                    }
                }
            }
            return {};
        });
    }

private:
    bool m_onesided;
    std::vector<double> m_window;
    std::vector<std::complex<double>> m_twiddles, m_in, m_out, m_scratch;
};

Result<std::unique_ptr<Kernel>> make_stft(const BuildContext& context) {
    // onesided defaults to on.
    return std::make_unique<StftKernel>(context.node.attribute_int("onesided", 1) != 0);
}

}  // namespace

void register_signal(OperatorRegistry& registry) {
    // All three are registered with an empty domain at version 17.
    registry.add("", "HannWindow", 17, make_hann_window);
    registry.add("", "DFT", 17, make_dft);
    registry.add("", "STFT", 17, make_stft);
}

}  // namespace ml::onnx::ops
