#include "audio/transcription/types.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"

template <>
struct json::Decoder<audio::transcription::WordTiming> {
    static Result<audio::transcription::WordTiming> decode(const nlohmann::json& value) {
        static const auto reader =
            json::RecordReader<audio::transcription::WordTiming>("WordTimestamp")
                .field("text", &audio::transcription::WordTiming::text)
                .field("start", &audio::transcription::WordTiming::start)
                .field("end", &audio::transcription::WordTiming::end);
        return reader.read(value);
    }
};

namespace audio::transcription {
namespace {

// The double whose shortest form equals the float's shortest form (0.85f -> 0.85).
double shortest_double(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

nlohmann::ordered_json words_json(const std::vector<WordTiming>& words) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& word : words) {
        nlohmann::ordered_json item;
        item["text"] = word.text;
        item["start"] = word.start;
        item["end"] = word.end;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(const TranscriptUpdate& u) {
    nlohmann::ordered_json out;
    out["meeting_id"] = u.meeting_id;
    out["text"] = u.text;
    out["timestamp"] = u.timestamp;
    out["source"] = u.source;
    out["sequence_id"] = u.sequence_id;
    out["chunk_start_time"] = u.chunk_start_time;
    out["is_partial"] = u.is_partial;
    out["confidence"] = shortest_double(u.confidence);
    out["audio_start_time"] = u.audio_start_time;
    out["audio_end_time"] = u.audio_end_time;
    out["duration"] = u.duration;
    out["speaker_id"] = u.speaker_id ? nlohmann::ordered_json(*u.speaker_id) : nullptr;
    if (u.word_timestamps) out["word_timestamps"] = *u.word_timestamps;
    return out;
}

std::string to_json_text(const TranscriptUpdate& update) {
    return to_json(update).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<TranscriptUpdate> transcript_update_from_json(const nlohmann::json& value) {
    static const auto reader =
        json::RecordReader<TranscriptUpdate>("TranscriptUpdate")
            .field("meeting_id", &TranscriptUpdate::meeting_id)
            .field("text", &TranscriptUpdate::text)
            .field("timestamp", &TranscriptUpdate::timestamp)
            .field("source", &TranscriptUpdate::source)
            .field("sequence_id", &TranscriptUpdate::sequence_id)
            .field("chunk_start_time", &TranscriptUpdate::chunk_start_time)
            .field("is_partial", &TranscriptUpdate::is_partial)
            .with_default("confidence", &TranscriptUpdate::confidence, kDefaultConfidence)
            .field("audio_start_time", &TranscriptUpdate::audio_start_time)
            .field("audio_end_time", &TranscriptUpdate::audio_end_time)
            .field("duration", &TranscriptUpdate::duration)
            .optional("speaker_id", &TranscriptUpdate::speaker_id)
            .optional("word_timestamps", &TranscriptUpdate::word_timestamps);
    return reader.read(value);
}

Result<TranscriptUpdate> read_transcript_update(std::string_view text) {
    auto parsed = TRY(json::parse_strict(text));
    return transcript_update_from_json(parsed);
}

std::string utc_clock_text(std::chrono::system_clock::time_point now) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::uint64_t since = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    return fmt::format("{:02}:{:02}:{:02}", (since / 3600) % 24, (since / 60) % 60, since % 60);
}

std::string word_timestamps_json(const std::vector<WordTiming>& words) {
    return words_json(words).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string shift_word_timestamps(const std::string& text, double offset) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return text;
    auto words = json::decode<std::vector<WordTiming>>(*parsed);
    if (!words) return text;
    for (auto& word : *words) {
        word.start += offset;
        word.end += offset;
    }
    return word_timestamps_json(*words);
}

}  // namespace audio::transcription
