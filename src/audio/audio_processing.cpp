#include "audio/audio_processing.h"

#include <cmath>
#include <ctime>
#include <numbers>

#include <ebur128.h>
#include <fmt/format.h>
#include <soxr.h>
#include "logging/log.h"

namespace audio {

std::vector<float> audio_to_mono(std::span<const float> samples, uint16_t channels) {
    if (channels == 0) return {};  // a device reporting no channels has no frames to mix
    std::vector<float> mono;
    mono.reserve((samples.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        float sum = 0;
        for (std::size_t c = i; c < std::min(samples.size(), i + channels); ++c) sum += samples[c];
        mono.push_back(sum / static_cast<float>(channels));
    }
    return mono;
}

ResampleQuality resample_quality(uint32_t source_rate, uint32_t target_rate) {
    const double r = static_cast<double>(target_rate) / static_cast<double>(source_rate);
    if (r >= 2.0) return {512, true, "High-quality upsampling"};
    if (r >= 1.5) return {384, true, "Moderate upsampling"};
    if (r > 1.0) return {256, false, "Small upsampling"};
    if (r > 0.5) return {384, false, "Moderate downsampling"};
    return {512, true, "Anti-aliased downsampling"};
}

Result<std::vector<float>> resample(std::span<const float> samples, uint32_t source_rate,
                                    uint32_t target_rate) {
    if (samples.empty()) return std::vector<float>{};
    if (source_rate == target_rate) return std::vector<float>(samples.begin(), samples.end());
    if (source_rate == 0 || target_rate == 0) return error("resample: sample rate must be above 0");
    // The sinc length of the table picks the resampler's quality: longer sincs, steeper filter.
    const ResampleQuality quality = resample_quality(source_rate, target_rate);
    const unsigned long recipe = quality.sinc_length >= 512   ? SOXR_VHQ
                                 : quality.sinc_length >= 384 ? SOXR_HQ
                                                              : SOXR_MQ;
    const soxr_quality_spec_t quality_spec = soxr_quality_spec(recipe, 0);
    const soxr_io_spec_t io_spec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
    logging::debug("audio", "{}: {}Hz → {}Hz (ratio: {:.2f}x)", quality.label, source_rate,
                   target_rate, ratio);
    std::vector<float> out(static_cast<std::size_t>(std::llround(samples.size() * ratio)));
    std::size_t written = 0;
    const soxr_error_t failure =
        soxr_oneshot(source_rate, target_rate, 1, samples.data(), samples.size(), nullptr,
                     out.data(), out.size(), &written, &io_spec, &quality_spec, nullptr);
    if (failure) return error(fmt::format("resample: {}", failure));
    out.resize(written);
    logging::debug("audio", "Resampling complete: {} samples → {} samples", samples.size(),
                   out.size());
    return out;
}

std::vector<float> resample_audio(std::span<const float> samples, uint32_t source_rate,
                                  uint32_t target_rate) {
    auto resampled = resample(samples, source_rate, target_rate);
    if (!resampled) {
        logging::debug("audio", "Resampling failed: {}, returning original audio",
                       resampled.error());
        return std::vector<float>(samples.begin(), samples.end());
    }
    return std::move(*resampled);
}

HighPassFilter::HighPassFilter(float cutoff, float sample_rate)
    : m_sample_rate(sample_rate), m_cutoff(cutoff) {
    // alpha = RC / (RC + dt), in single precision.
    const float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * cutoff);
    const float dt = 1.0f / sample_rate;
    m_alpha = rc / (rc + dt);
    logging::info("audio", "Initializing high-pass filter: cutoff={}Hz @ {}Hz", cutoff,
                  sample_rate);
}

std::vector<float> HighPassFilter::process(std::span<const float> samples) {
    std::vector<float> out;
    out.reserve(samples.size());
    for (float x : samples) {
        const float y = m_alpha * (m_prev_output + x - m_prev_input);
        m_prev_input = x;
        m_prev_output = y;
        out.push_back(y);
    }
    return out;
}

struct LoudnessNormalizer::Meter {
    explicit Meter(ebur128_state* s) : state(s) {}
    ~Meter() { ebur128_destroy(&state); }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    ebur128_state* state;
};

LoudnessNormalizer::LoudnessNormalizer(std::unique_ptr<Meter> meter, uint32_t channels,
                                       uint32_t sample_rate)
    : m_meter(std::move(meter)), m_channels(channels) {
    const std::size_t length = std::max<std::size_t>(1, sample_rate / 100);
    m_delay_line.assign(length, 0.0f);
    m_gain_ring.assign(length, 1.0f);
    m_analysis_buffer.reserve(kAnalysisBlock);
}

LoudnessNormalizer::~LoudnessNormalizer() = default;

Result<std::unique_ptr<LoudnessNormalizer>> LoudnessNormalizer::create(uint32_t channels,
                                                                       uint32_t sample_rate) {
    ebur128_state* meter =
        channels == 0 || sample_rate == 0
            ? nullptr
            : ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (!meter)
        return error(
            fmt::format("Failed to create EBU R128 normalizer: cannot measure {} channels at {} Hz",
                        channels, sample_rate));
    return std::unique_ptr<LoudnessNormalizer>(
        new LoudnessNormalizer(std::make_unique<Meter>(meter), channels, sample_rate));
}

void LoudnessNormalizer::measure() {
    const std::size_t frames = m_analysis_buffer.size() / m_channels;
    const int added = ebur128_add_frames_float(m_meter->state, m_analysis_buffer.data(), frames);
    if (added == EBUR128_SUCCESS) {
        double loudness = 0;
        if (ebur128_loudness_global(m_meter->state, &loudness) == EBUR128_SUCCESS &&
            std::isfinite(loudness) && loudness != 0.0 && loudness < 0.0) {
            const double change_db = -23.0 - loudness;
            m_gain = std::min(std::pow(10.0f, static_cast<float>(change_db) / 20.0f), 10.0f);
        }
    }
    if (added != EBUR128_SUCCESS) {
        logging::warn("audio", "Failed to add frames to EBU R128: libebur128 error {}", added);
    }
    m_analysis_buffer.clear();
}

std::vector<float> LoudnessNormalizer::normalize_loudness(std::span<const float> samples) {
    std::vector<float> out;
    out.reserve(samples.size());
    const std::size_t length = m_delay_line.size();
    for (float x : samples) {
        m_analysis_buffer.push_back(x);
        if (m_analysis_buffer.size() >= kAnalysisBlock) measure();
        const float g = x * m_gain;
        m_delay_line[m_position] = g;
        m_gain_ring[m_position] = std::abs(g) > kCeiling ? kCeiling / std::abs(g) : 1.0f;
        m_position = (m_position + 1) % length;
        out.push_back(m_delay_line[m_position] * m_gain_ring[m_position]);
    }
    return out;
}

namespace {

// Decodes one UTF-8 code point at `i`, advancing it; invalid bytes decode as themselves.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80           ? 1
                 : (byte >> 5) == 0x6  ? 2
                 : (byte >> 4) == 0xe  ? 3
                 : (byte >> 3) == 0x1e ? 4
                                       : 1;
    if (i + length > text.size()) length = 1;
    char32_t cp = length == 1 ? byte : byte & (0x7f >> length);
    for (int k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += static_cast<std::size_t>(length);
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

bool is_forbidden(char32_t c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
    }
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
    // Trim first: white space at the ends goes even when it is a control character (a tab).
    std::size_t begin = 0;
    while (begin < name.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(next_code_point(name, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < name.size();)
        if (!is_unicode_space(next_code_point(name, i))) end = i;
    if (begin >= end) return {};
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end;) {
        const std::size_t at = i;
        const char32_t c = next_code_point(name, i);
        if (is_forbidden(c))
            out.push_back('_');
        else
            out.append(name.substr(at, i - at));
    }
    return out;
}

Result<std::filesystem::path> create_meeting_folder(const std::filesystem::path& base,
                                                    std::string_view meeting_name) {
    return create_meeting_folder(base, meeting_name, std::chrono::system_clock::now());
}

Result<std::filesystem::path> create_meeting_folder(const std::filesystem::path& base,
                                                    std::string_view meeting_name,
                                                    std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &utc);
    const std::filesystem::path folder =
        base / fmt::format("{}_{}", sanitize_filename(meeting_name), stamp);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return error(ec.message());
    std::filesystem::create_directories(folder / ".checkpoints", ec);
    if (ec) return error(ec.message());
    logging::info("audio", "Created meeting folder: {}", folder.string());
    return folder;
}

}  // namespace audio
