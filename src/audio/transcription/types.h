#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// The live transcript segment a local transcription worker sends as "transcript-update", and
// the word timings it carries as JSON text.
namespace audio::transcription {

// Fields in the order of the event's keys.
struct TranscriptUpdate {
    std::string meeting_id;
    std::string text;
    std::string timestamp;  // "HH:MM:SS", UTC
    std::string source;     // "Audio" for the local worker
    std::uint64_t sequence_id = 0;
    double chunk_start_time = 0.0;  // seconds since the recording started
    bool is_partial = false;
    float confidence = 0.85f;
    double audio_start_time = 0.0;
    double audio_end_time = 0.0;
    double duration = 0.0;
    std::optional<std::string> speaker_id;
    std::optional<std::string> word_timestamps;  // a JSON array of word timings, as text
};

// The confidence written when an engine gives none, and read when a record carries none
// (the cloud stream's records have no "confidence").
inline constexpr float kDefaultConfidence = 0.85f;

// Keys in field order; `confidence` in the shortest decimal form of its 32-bit value,
// `speaker_id` null when empty, `word_timestamps` left out when empty.
nlohmann::ordered_json to_json(const TranscriptUpdate& update);
// Compact JSON text of to_json().
std::string to_json_text(const TranscriptUpdate& update);

// Reads an object or an array of the thirteen values in field order. Unknown keys are skipped;
// `speaker_id` and `word_timestamps` may be absent or null; a missing `confidence` reads as
// 0.85. Errors: "missing field `duration`", "duplicate field `text`", "invalid length 12,
// expected struct TranscriptUpdate with 13 elements", "invalid type: ..., expected struct
// TranscriptUpdate", or the JSON text's own parse error.
[[nodiscard]] Result<TranscriptUpdate> read_transcript_update(std::string_view text);
[[nodiscard]] Result<TranscriptUpdate> transcript_update_from_json(const nlohmann::json& value);

// "HH:MM:SS" of the UTC time of day; a time before 1970 reads as "00:00:00".
std::string utc_clock_text(std::chrono::system_clock::time_point now);

// One recognised word with its time span in seconds, as the word timings carry it.
struct WordTiming {
    std::string text;
    double start = 0.0;
    double end = 0.0;
};

// Compact JSON array of {"text","start","end"} objects.
std::string word_timestamps_json(const std::vector<WordTiming>& words);
// The word timings of `text` with `offset` seconds added to every start and end; a text that
// is not a JSON array of word timings is returned unchanged.
std::string shift_word_timestamps(const std::string& text, double offset);

}  // namespace audio::transcription
