#include "dictation/proto.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "utils/text.h"

namespace dictation::proto {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        case 4:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
        default:
            return byte(0);
    }
}

// Start offsets of every code point.
std::vector<std::size_t> code_point_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        i += std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    }
    return starts;
}

bool white_at(std::string_view text, std::size_t start, std::size_t end) {
    return is_white_space(decode_at(text, start, end - start));
}

const json::RecordReader<LatencyMs>& latency_form() {
    static const auto form = json::RecordReader<LatencyMs>("LatencyMs")
                                 .with_default("stt", &LatencyMs::stt, 0u)
                                 .with_default("cleanup", &LatencyMs::cleanup, 0u);
    return form;
}

}  // namespace
}  // namespace dictation::proto

template <>
struct json::Decoder<dictation::LatencyMs> {
    static Result<dictation::LatencyMs> decode(const nlohmann::json& value) {
        return dictation::proto::latency_form().read(value);
    }
};

namespace dictation::proto {

std::string urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string build_ws_url(const AuthConfig& auth) {
    std::string base = auth.backend_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.starts_with("https://")) {
        base = "wss://" + base.substr(8);
    } else if (base.starts_with("http://")) {
        base = "ws://" + base.substr(7);
    }
    return base + "/api/v1/dictation/stream?x-api-key=" + urlencode(auth.api_key) +
           "&authorization=Bearer%20" + urlencode(auth.jwt);
}

std::string encode_start_frame(const StartFrame& frame) {
    nlohmann::ordered_json out;
    out["type"] = "start";
    out["sample_rate"] = kTargetRate;
    out["language"] = frame.language;
    if (frame.app_bundle_id) out["app_bundle_id"] = *frame.app_bundle_id;
    if (frame.app_name) out["app_name"] = *frame.app_name;
    if (frame.context_text) out["context_text"] = *frame.context_text;
    if (frame.context_kind) out["context_kind"] = *frame.context_kind;
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ServerFrame> decode_server_frame(std::string_view text) {
    static const auto form = json::RecordReader<ServerFrame>("ServerFrame")
                                 .field("type", &ServerFrame::type)
                                 .optional("text", &ServerFrame::text)
                                 .optional("code", &ServerFrame::code)
                                 .optional("raw", &ServerFrame::raw)
                                 .optional("detail", &ServerFrame::detail)
                                 .optional("latency_ms", &ServerFrame::latency_ms);
    auto parsed = TRY(json::parse_strict(text));
    if (!parsed.is_object()) return error(std::string("invalid type: expected struct ServerFrame"));
    return form.read(parsed);
}

bool ends_with_white_space(std::string_view text) {
    auto starts = code_point_starts(text);
    if (starts.empty()) return false;
    return white_at(text, starts.back(), text.size());
}

std::string join_segments(std::span<const std::string> segments) {
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) joined.push_back(' ');
        joined += segments[i];
    }
    return utils::trim(joined);
}

std::string bound_context(std::string_view text, std::size_t max_chars) {
    auto starts = code_point_starts(text);
    if (starts.size() <= max_chars) return std::string(text);
    return std::string(text.substr(starts[starts.size() - max_chars]));
}

std::vector<std::vector<std::uint8_t>> Pcm16Chunker::push(std::span<const std::uint8_t> bytes) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t offset = 0;
    while (buffer.size() - offset >= kFrameBytes) {
        frames.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                            buffer.begin() + static_cast<std::ptrdiff_t>(offset + kFrameBytes));
        offset += kFrameBytes;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    return frames;
}

std::optional<std::vector<std::uint8_t>> Pcm16Chunker::flush() {
    std::optional<std::vector<std::uint8_t>> out;
    if (buffer.size() >= kMinFlushBytes) out = buffer;
    buffer.clear();
    return out;
}

std::vector<float> downmix(std::span<const float> interleaved, std::uint32_t channels) {
    if (channels <= 1) return {interleaved.begin(), interleaved.end()};
    std::vector<float> mono;
    const std::size_t frames = interleaved.size() / channels;
    mono.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
        mono.push_back(sum / static_cast<float>(channels));
    }
    return mono;
}

std::vector<std::uint8_t> resample_f32_to_pcm16(std::span<const float> x, std::uint32_t rate,
                                                std::uint32_t target) {
    std::vector<std::uint8_t> out;
    const std::size_t n = x.size();
    if (n == 0 || rate == 0) return out;
    auto put = [&out](float f) {
        f = std::clamp(f, -1.0f, 1.0f);
        auto value = static_cast<std::int32_t>(f * 32767.0f);  // truncates toward zero
        value = std::clamp(value, -32768, 32767);
        auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
    };
    if (rate == target) {
        out.reserve(n * 2);
        for (float f : x) put(f);
        return out;
    }
    const double ratio = static_cast<double>(target) / static_cast<double>(rate);
    const auto m = static_cast<std::size_t>(std::llround(ratio * static_cast<double>(n)));
    out.reserve(m * 2);
    for (std::size_t i = 0; i < m; ++i) {
        const double p = static_cast<double>(i) / ratio;
        const auto k = static_cast<std::size_t>(p);
        const float a = x[std::min(k, n - 1)];
        const float b = x[std::min(k + 1, n - 1)];
        const auto fraction = static_cast<float>(p - static_cast<double>(k));
        put(a + (b - a) * fraction);
    }
    return out;
}

std::vector<std::uint8_t> convert_block(std::span<const float> interleaved, std::uint32_t rate,
                                        std::uint32_t channels) {
    auto mono = downmix(interleaved, channels);
    return resample_f32_to_pcm16(mono, rate);
}

}  // namespace dictation::proto
