#include "audio/stream_resampler.h"

#include <cmath>

#include <fmt/format.h>
#include <soxr.h>

#include "audio/audio_processing.h"

namespace audio {

struct StreamResampler::Handle {
    soxr_t soxr = nullptr;
    ~Handle() {
        if (soxr) soxr_delete(soxr);
    }
};

StreamResampler::StreamResampler(std::unique_ptr<Handle> handle, double ratio)
    : m_handle(std::move(handle)), m_ratio(ratio) {}

StreamResampler::~StreamResampler() = default;

Result<std::unique_ptr<StreamResampler>> StreamResampler::create(std::uint32_t source_rate,
                                                                 std::uint32_t target_rate) {
    if (source_rate == 0 || target_rate == 0)
        return error("create resampler: sample rate must be above 0");
    const ResampleQuality quality = resample_quality(source_rate, target_rate);
    const unsigned long recipe = quality.sinc_length >= 512   ? SOXR_VHQ
                                 : quality.sinc_length >= 384 ? SOXR_HQ
                                                              : SOXR_MQ;
    const soxr_quality_spec_t quality_spec = soxr_quality_spec(recipe, 0);
    const soxr_io_spec_t io_spec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t failure = nullptr;
    auto handle = std::make_unique<Handle>();
    handle->soxr =
        soxr_create(source_rate, target_rate, 1, &failure, &io_spec, &quality_spec, nullptr);
    if (failure || !handle->soxr)
        return error(fmt::format("create resampler: {}", failure ? failure : "unknown error"));
    const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
    return std::unique_ptr<StreamResampler>(new StreamResampler(std::move(handle), ratio));
}

Result<void> StreamResampler::process(std::span<const float> samples, std::vector<float>& out) {
    const float* in = samples.data();
    std::size_t left = samples.size();
    // Room for this block's share plus what the filter may release from earlier blocks.
    const std::size_t room = static_cast<std::size_t>(std::ceil(left * m_ratio)) + 64;
    while (true) {
        const std::size_t start = out.size();
        out.resize(start + room);
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const soxr_error_t failure =
            soxr_process(m_handle->soxr, in, left, &consumed, out.data() + start, room, &produced);
        out.resize(start + produced);
        if (failure) return error(fmt::format("resample: {}", failure));
        in += consumed;
        left -= consumed;
        if (left == 0 && produced < room) return {};
    }
}

}  // namespace audio
