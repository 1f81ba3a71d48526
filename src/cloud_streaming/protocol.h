#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/transcription/types.h"
#include "json/decode.h"
#include "result.h"

// What crosses the live-transcription WebSocket: the configuration, the address, the audio
// frames and the turns that come back, and the rule that says whether a failure is retried.
// Thread-safety: pure functions; FrameBuffer has one owner.
namespace cloud_streaming {

inline constexpr std::uint32_t kFrameSampleRate = 16000;
inline constexpr std::size_t kFrameBytes = 3200;  // 100 ms of 16-bit mono at 16 kHz
inline constexpr std::string_view kTerminateMessage = R"({"type":"Terminate"})";

struct CloudStreamingConfig {
    std::string url;
    std::string api_key;
    std::string jwt;
    std::string meeting_id;
    std::string language;
    std::uint32_t source_sample_rate = 0;
};

// Percent-encoding of a query value over its UTF-8 bytes; letters, digits and "-._~" stay.
std::string urlencode(std::string_view text);

// `url` with the stream's query (key, token, 16 kHz, language, speaker labels).
std::string stream_address(const CloudStreamingConfig& config);

// The part of an address that may be logged: everything before its "?".
std::string_view loggable_address(std::string_view address);

// One block of float samples as 16-bit little-endian PCM at `target_rate` (linear
// interpolation; samples clamped to [-1, 1], NaN as 0).
std::vector<std::uint8_t> resample_and_to_pcm16(std::span<const float> samples,
                                                std::uint32_t source_rate,
                                                std::uint32_t target_rate);

// The bytes of converted audio not yet sent; whole frames are cut from its front.
class FrameBuffer {
public:
    FrameBuffer() { m_bytes.reserve(8192); }
    void append(std::span<const std::uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    bool has_frame() const { return m_bytes.size() - m_start >= kFrameBytes; }
    // The next frame; valid until the next call that changes the buffer. Requires has_frame().
    std::span<const std::uint8_t> front() const { return {m_bytes.data() + m_start, kFrameBytes}; }
    void pop_frame();
    std::size_t pending() const { return m_bytes.size() - m_start; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_start = 0;
};

// False when a run of digits in the text is exactly 401, 403, 4401 or 4403.
bool is_retryable_error(std::string_view failure);

struct TurnWord {
    double start = 0.0;  // milliseconds from the first audio of the connection
    double end = 0.0;
};

struct TurnMessage {
    std::string type;
    std::optional<std::string> transcript;
    bool end_of_turn = false;
    bool turn_is_formatted = false;
    std::optional<std::vector<TurnWord>> words;
    std::optional<std::string> speaker_label;
};

// Errors: "parsing Turn JSON: <cause>"; the cause never quotes the message.
Result<TurnMessage> parse_turn(std::string_view text);

// A finished, formatted turn with text that is not blank.
bool is_usable_turn(const TurnMessage& turn);

struct TurnTimes {
    double start = 0.0;  // seconds
    double end = 0.0;
    double duration = 0.0;
};
// The turn's times on the session's clock: `offset` seconds sent on earlier connections.
TurnTimes turn_times(const TurnMessage& turn, double offset);

// The label, or empty for none and "unknown" in any letter case.
std::optional<std::string> speaker_id(const std::optional<std::string>& label);

// "HH:MM:SS" of the UTC time of day of `seconds_since_epoch` (0 for a clock before 1970).
std::string utc_time_of_day(std::int64_t seconds_since_epoch);

// A "transcript-update" record of a cloud turn, before its turn fields are filled: the source
// "CloudStreaming" and confidence 0.95, written by the transcription records' own writer.
audio::transcription::TranscriptUpdate new_cloud_update();

}  // namespace cloud_streaming

template <>
struct json::Decoder<cloud_streaming::CloudStreamingConfig> {
    static Result<cloud_streaming::CloudStreamingConfig> decode(const nlohmann::json& value);
};
