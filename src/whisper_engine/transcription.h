#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ml/whisper/state.h"
#include "whisper_engine/hardware_profile.h"

namespace ml::whisper {
class Vocabulary;
}

namespace whisper_engine {

// One recognised token with its time span in seconds.
struct WordTimestamp {
    std::string text;
    double start = 0.0;
    double end = 0.0;
};

// The result of a decode with confidence.
struct TranscriptionResult {
    std::string text;
    std::optional<float> confidence;  // mean over segments of their mean token probability
    bool partial = false;
    std::vector<WordTimestamp> words;  // not filtered by the repetition filter
};

// Decode parameters for the machine's tier: beam search of the tier's width, patience 1,
// no timestamp tokens, token times, blank and non-speech suppression, the thresholds and the
// 200-character segments of live transcription. Language: none, "auto" and
// "auto-translate" detect it (the last also translates into English).
ml::whisper::FullParams decode_params(const HardwareProfile& profile,
                                      const std::optional<std::string>& language,
                                      float temperature);

// Segment texts trimmed and joined by single spaces (empty ones skipped), then trimmed.
std::string join_segments(const std::vector<ml::whisper::Segment>& segments);

// The joined text (unfiltered), the confidence and the words: tokens whose trimmed text is
// empty or starts with "<" or "[" are left out; times are hundredths of a second / 100.
TranscriptionResult collect_with_confidence(const std::vector<ml::whisper::Segment>& segments,
                                            const ml::whisper::Vocabulary& vocabulary);

// The short-input bookkeeping of the plain decode: what to log for an input of `seconds`.
// Thread-safety: the caller serialises calls (the engine holds its own locks around it).
class ShortAudioTracker {
public:
    struct Notes {
        bool warn_short = false;  // log the short-audio warning
        bool resumed = false;     // log that durations are normal again
        bool start_line_allowed = true;
    };
    Notes observe(double seconds);

    bool active() const { return m_active; }
    bool warned() const { return m_warned; }

private:
    bool m_active = false;
    bool m_warned = false;
};

}  // namespace whisper_engine
