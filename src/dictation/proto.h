#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/state.h"
#include "result.h"

// The dictation stream's wire format: the socket URL, the frames both ways, the audio frame
// cutter and the conversion of microphone blocks to 16 kHz PCM16. Pure functions.
// Thread-safety: any thread; a Pcm16Chunker belongs to one owner (or sits behind a mutex).
namespace dictation::proto {

inline constexpr std::size_t kFrameBytes = 3200;  // 100 ms of 16 kHz mono PCM16
inline constexpr std::size_t kMinFlushBytes = 1600;
inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::string_view kFinalizeFrame = R"({"type":"finalize"})";
inline constexpr std::string_view kCancelFrame = R"({"type":"cancel"})";

// Unreserved bytes as they are, every other byte "%XX" (upper-case hex).
std::string urlencode(std::string_view text);
// "{base without trailing slashes, https→wss, http→ws}/api/v1/dictation/stream?x-api-key=…
// &authorization=Bearer%20…". Never log the result.
std::string build_ws_url(const AuthConfig& auth);

struct StartFrame {
    std::string language = "en";
    std::optional<std::string> app_bundle_id;
    std::optional<std::string> app_name;
    std::optional<std::string> context_text;
    std::optional<std::string> context_kind;
};
// Compact JSON, keys in wire order, absent ones left out.
std::string encode_start_frame(const StartFrame& frame);

struct ServerFrame {
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> code;
    std::optional<std::string> raw;
    std::optional<std::string> detail;
    std::optional<LatencyMs> latency_ms;
};
// One server text message. Errors: the strict reader's texts (bad JSON, duplicate key, no
// "type", a value of the wrong type).
[[nodiscard]] Result<ServerFrame> decode_server_frame(std::string_view text);

// True when the last code point is Unicode white space.
bool ends_with_white_space(std::string_view text);

// Segments joined by one blank, trimmed.
std::string join_segments(std::span<const std::string> segments);

// The last `max_chars` code points of `text` (all of it when shorter).
std::string bound_context(std::string_view text, std::size_t max_chars);

// Cuts PCM16 bytes into 3200-byte frames; the remainder waits in `buffer`.
struct Pcm16Chunker {
    std::vector<std::uint8_t> buffer;
    Pcm16Chunker() { buffer.reserve(2 * kFrameBytes); }
    std::vector<std::vector<std::uint8_t>> push(std::span<const std::uint8_t> bytes);
    // The remainder when it holds at least 1600 bytes; the buffer is emptied either way.
    std::optional<std::vector<std::uint8_t>> flush();
};

// Sample conversions of the microphone's formats to float.
inline float from_i16(std::int16_t s) {
    return static_cast<float>(s) / 32767.0f;
}
inline float from_u16(std::uint16_t u) {
    return (static_cast<float>(u) - 32768.0f) / 32768.0f;
}
// Means of each whole frame of `channels` samples; an incomplete last frame is dropped. One
// channel (or 0) passes the samples through.
std::vector<float> downmix(std::span<const float> interleaved, std::uint32_t channels);
// Linear interpolation from `rate` to `target` (no filter), quantised to PCM16 little-endian
// at full scale 32767.
std::vector<std::uint8_t> resample_f32_to_pcm16(std::span<const float> samples, std::uint32_t rate,
                                                std::uint32_t target = kTargetRate);
// One delivered block: downmix, resample and quantise.
std::vector<std::uint8_t> convert_block(std::span<const float> interleaved, std::uint32_t rate,
                                        std::uint32_t channels);

}  // namespace dictation::proto
