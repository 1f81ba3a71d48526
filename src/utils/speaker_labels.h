#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/text.h"

// Turns stored speaker ids into readable labels and builds the labelled transcript text
// handed to language models. Pure functions: no state, no logging, no failures.
// Thread-safety: any thread.
namespace utils {

// One transcript line to label: the optional raw speaker id and the segment text.
struct SpeakerSegment {
    std::optional<std::string> speaker_id;
    std::string text;
};

// True when some segment has a speaker id that is not blank.
bool has_speaker_labels(const std::vector<SpeakerSegment>& segments);

// The stored speaker-names document as a JSON object, or empty when it is missing, blank,
// not JSON, not an object, or an object without members.
std::optional<nlohmann::ordered_json> parse_speaker_names(const std::optional<std::string>& text);

// "You", "System Audio", "Speaker B", "Speaker 12" or "Speaker {id}".
std::string generic_speaker_label(std::string_view speaker_id);

// The user's name for the trimmed id when `names` has a non-blank text for it (trimmed),
// else the generic label. `names` may be null.
std::string resolve_speaker_name(std::string_view speaker_id, const nlohmann::ordered_json* names);

// One line per segment, "{label}: {text}" for a labelled one and the text alone otherwise,
// joined by single line feeds.
std::string build_labeled_transcript(const std::vector<SpeakerSegment>& segments,
                                     const nlohmann::ordered_json* names);

}  // namespace utils
