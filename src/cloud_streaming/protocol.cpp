#include "cloud_streaming/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"

namespace cloud_streaming {

std::string urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                    (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                    byte == '~';
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string stream_address(const CloudStreamingConfig& config) {
    const char* separator = config.url.find('?') == std::string::npos ? "?" : "&";
    return fmt::format(
        "{}{}x-api-key={}&authorization=Bearer%20{}&sample_rate={}&language={}&speaker_labels=true",
        config.url, separator, urlencode(config.api_key), urlencode(config.jwt), kFrameSampleRate,
        urlencode(config.language));
}

std::string_view loggable_address(std::string_view address) {
    return address.substr(0, address.find('?'));
}

namespace {
std::int16_t to_pcm16(float sample) {
    if (std::isnan(sample)) return 0;
    float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(clamped * 32767.0f);
}
}  // namespace

std::vector<std::uint8_t> resample_and_to_pcm16(std::span<const float> samples,
                                                std::uint32_t source_rate,
                                                std::uint32_t target_rate) {
    std::vector<std::uint8_t> bytes;
    const std::size_t n = samples.size();
    if (n == 0) return bytes;
    auto write = [&bytes](std::size_t index, float sample) {
        auto value = static_cast<std::uint16_t>(to_pcm16(sample));
        bytes[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    if (source_rate == target_rate || source_rate == 0) {
        bytes.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) write(i, samples[i]);
        return bytes;
    }
    const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
    const auto m = static_cast<std::size_t>(std::llround(ratio * static_cast<double>(n)));
    std::vector<float> resampled(m);
    for (std::size_t i = 0; i < m; ++i) {
        double position = static_cast<double>(i) / ratio;
        auto k = static_cast<std::size_t>(std::floor(position));
        float a = samples[std::min(k, n - 1)];
        float b = samples[std::min(k + 1, n - 1)];
        auto fraction = static_cast<float>(position - static_cast<double>(k));
        resampled[i] = a + (b - a) * fraction;
    }
    bytes.resize(2 * m);
    for (std::size_t i = 0; i < m; ++i) write(i, resampled[i]);
    return bytes;
}

void FrameBuffer::pop_frame() {
    m_start += kFrameBytes;
    // Move the remainder to the front once the consumed part dominates, so the buffer stays small.
    if (m_start >= m_bytes.size() / 2) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
}

bool is_retryable_error(std::string_view failure) {
    std::size_t i = 0;
    while (i < failure.size()) {
        if (failure[i] < '0' || failure[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < failure.size() && failure[end] >= '0' && failure[end] <= '9') ++end;
        auto run = failure.substr(i, end - i);
        if (run == "401" || run == "403" || run == "4401" || run == "4403") return false;
        i = end;
    }
    return true;
}

namespace {

// Causes name keys and expected types, never values: turns carry private speech.
std::string wrong_type(std::string_view key, std::string_view expected) {
    return fmt::format("invalid type for `{}`, expected {}", key, expected);
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& object,
                                                   std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return error(wrong_type(key, "a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> defaulted_bool(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (!it->is_boolean()) return error(wrong_type(key, "a boolean"));
    return it->get<bool>();
}

Result<double> defaulted_number(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return 0.0;
    if (!it->is_number()) return error(wrong_type(key, "a number"));
    return it->get<double>();
}

Result<TurnMessage> read_turn(const nlohmann::json& value) {
    if (!value.is_object()) return error(std::string("expected an object"));
    TurnMessage turn;
    auto type = value.find("type");
    if (type == value.end()) return error(std::string("missing field `type`"));
    if (!type->is_string()) return error(wrong_type("type", "a string"));
    turn.type = type->get<std::string>();
    turn.transcript = TRY(optional_string(value, "transcript"));
    turn.end_of_turn = TRY(defaulted_bool(value, "end_of_turn"));
    turn.turn_is_formatted = TRY(defaulted_bool(value, "turn_is_formatted"));
    turn.speaker_label = TRY(optional_string(value, "speaker_label"));
    auto words = value.find("words");
    if (words != value.end() && !words->is_null()) {
        if (!words->is_array()) return error(wrong_type("words", "an array or null"));
        std::vector<TurnWord> list;
        list.reserve(words->size());
        for (const auto& word : *words) {
            if (!word.is_object()) return error(wrong_type("words", "an array of objects"));
            list.push_back(
                {TRY(defaulted_number(word, "start")), TRY(defaulted_number(word, "end"))});
        }
        turn.words = std::move(list);
    }
    return turn;
}

}  // namespace

Result<TurnMessage> parse_turn(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) {
        // The duplicate-key text names a key of the message; keep only its kind.
        bool duplicate = parsed.error().starts_with("duplicate field");
        return error(fmt::format("parsing Turn JSON: {}",
                                 duplicate ? std::string("duplicate key") : parsed.error()));
    }
    auto turn = read_turn(*parsed);
    if (!turn) return error(fmt::format("parsing Turn JSON: {}", turn.error()));
    return turn;
}

bool is_usable_turn(const TurnMessage& turn) {
    if (turn.type != "Turn" || !turn.end_of_turn || !turn.turn_is_formatted) return false;
    if (!turn.transcript) return false;
    return std::any_of(turn.transcript->begin(), turn.transcript->end(),
                       [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

TurnTimes turn_times(const TurnMessage& turn, double offset) {
    if (!turn.words || turn.words->empty()) return {};
    TurnTimes times;
    times.start = offset + turn.words->front().start / 1000.0;
    times.end = offset + turn.words->back().end / 1000.0;
    times.duration = std::max(0.0, times.end - times.start);
    return times;
}

std::optional<std::string> speaker_id(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    std::string lowered = *label;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "unknown") return std::nullopt;
    return label;
}

std::string utc_time_of_day(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return fmt::format("{:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60,
                       seconds % 60);
}

audio::transcription::TranscriptUpdate new_cloud_update() {
    audio::transcription::TranscriptUpdate update;
    update.source = "CloudStreaming";
    update.confidence = 0.95f;
    return update;
}

}  // namespace cloud_streaming

Result<cloud_streaming::CloudStreamingConfig>
json::Decoder<cloud_streaming::CloudStreamingConfig>::decode(const nlohmann::json& value) {
    using cloud_streaming::CloudStreamingConfig;
    static const auto reader =
        json::RecordReader<CloudStreamingConfig>("CloudStreamingConfig")
            .field("url", &CloudStreamingConfig::url)
            .field("api_key", &CloudStreamingConfig::api_key)
            .field("jwt", &CloudStreamingConfig::jwt)
            .field("meeting_id", &CloudStreamingConfig::meeting_id)
            .field("language", &CloudStreamingConfig::language)
            .field("source_sample_rate", &CloudStreamingConfig::source_sample_rate);
    return reader.read(value);
}
