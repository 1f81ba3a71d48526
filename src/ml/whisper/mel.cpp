#include "ml/whisper/mel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "ml/whisper/detail/parallel.h"

namespace ml::whisper {
namespace {

constexpr int kBins = kFftSize / 2 + 1;

// Mixed-radix FFT for the fixed 400-point size (2^4 · 5^2), in double precision.
class Fft {
public:
    Fft() {
        m_twiddle.resize(kFftSize);
        for (int k = 0; k < kFftSize; ++k)
            m_twiddle[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / kFftSize);
    }

    // out[0..n) = DFT of in[0], in[stride], ... (n values); n divides 400.
    void run(const std::complex<double>* in, int n, int stride, std::complex<double>* out) const {
        if (n == 1) {
            out[0] = in[0];
            return;
        }
        const int radix = n % 2 == 0 ? 2 : (n % 5 == 0 ? 5 : n);
        const int m = n / radix;
        if (m == 1) {
            // Plain DFT of a prime size.
            for (int k = 0; k < n; ++k) {
                std::complex<double> sum = 0;
                for (int j = 0; j < n; ++j) sum += in[j * stride] * tw(j * k % n, n);
                out[k] = sum;
            }
            return;
        }
        // Decimation in time: radix sub-transforms of the interleaved inputs.
        std::complex<double> sub[kFftSize];
        for (int r = 0; r < radix; ++r) run(in + r * stride, m, stride * radix, sub + r * m);
        for (int k = 0; k < m; ++k) {
            for (int q = 0; q < radix; ++q) {
                const int index = k + q * m;
                std::complex<double> sum = 0;
                for (int r = 0; r < radix; ++r) sum += sub[r * m + k] * tw(r * index % n, n);
                out[index] = sum;
            }
        }
    }

private:
    // e^{-2πi·k/n} for n dividing 400.
    std::complex<double> tw(int k, int n) const { return m_twiddle[k * (kFftSize / n)]; }

    std::vector<std::complex<double>> m_twiddle;
};

}  // namespace

Mel log_mel_spectrogram(std::span<const float> samples, std::span<const float> filters, int n_mel,
                        ml::ThreadPool& pool) {
    const int n_samples = static_cast<int>(samples.size());
    const int pad_front = kFftSize / 2;
    const int pad_back = kChunkSeconds * kSampleRate + pad_front;

    // Front: reflection without repeating sample 0; end: zeros.
    std::vector<float> padded(static_cast<size_t>(pad_front + n_samples + pad_back), 0.0f);
    for (int i = 0; i < n_samples; ++i) padded[pad_front + i] = samples[i];
    for (int i = 1; i <= pad_front && i < n_samples; ++i) padded[pad_front - i] = samples[i];

    Mel mel;
    mel.n_mel = n_mel;
    mel.n_len = (n_samples + kChunkSeconds * kSampleRate) / kHopLength;
    mel.n_len_org = std::max(0, 1 + (n_samples + pad_front - kFftSize) / kHopLength);
    mel.data.assign(static_cast<size_t>(n_mel) * mel.n_len, 0.0f);

    double window[kFftSize];
    for (int i = 0; i < kFftSize; ++i)
        window[i] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / kFftSize));
    static const Fft fft;

    // Frames from `first_silent` on lie wholly in the zeros after the samples: their power is
    // zero, so each of their values is the floor's logarithm, as the transform would give.
    const int64_t first_silent =
        std::min<int64_t>(mel.n_len, (pad_front + n_samples + kHopLength - 1) / kHopLength);
    const float silent = static_cast<float>(std::log10(1e-10));
    detail::parallel_for(pool, first_silent, [&](int64_t begin, int64_t end, int) {
        std::complex<double> in[kFftSize], out[kFftSize];
        double power[kBins];
        for (int64_t t = begin; t < end; ++t) {
            const float* frame = padded.data() + t * kHopLength;
            for (int i = 0; i < kFftSize; ++i) in[i] = frame[i] * window[i];
            fft.run(in, kFftSize, 1, out);
            for (int k = 0; k < kBins; ++k) power[k] = std::norm(out[k]);
            for (int m = 0; m < n_mel; ++m) {
                const float* filter = filters.data() + static_cast<size_t>(m) * kBins;
                double energy = 0.0;
                for (int k = 0; k < kBins; ++k) energy += filter[k] * power[k];
                mel.data[static_cast<size_t>(m) * mel.n_len + t] =
                    static_cast<float>(std::log10(std::max(energy, 1e-10)));
            }
        }
    });
    for (int m = 0; m < n_mel; ++m)
        std::fill(mel.data.begin() + static_cast<std::ptrdiff_t>(m * mel.n_len + first_silent),
                  mel.data.begin() + static_cast<std::ptrdiff_t>((m + 1) * mel.n_len), silent);

    const float mmax = *std::max_element(mel.data.begin(), mel.data.end());
    for (float& v : mel.data) v = (std::max(v, mmax - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

}  // namespace ml::whisper
