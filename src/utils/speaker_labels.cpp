#include "utils/speaker_labels.h"

#include <charconv>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "utils/text.h"

namespace utils {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool has_speaker_labels(const std::vector<SpeakerSegment>& segments) {
    for (const auto& segment : segments) {
        if (segment.speaker_id && !trim(*segment.speaker_id).empty()) return true;
    }
    return false;
}

std::optional<nlohmann::ordered_json> parse_speaker_names(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    auto parsed = nlohmann::ordered_json::parse(trimmed, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.empty()) return std::nullopt;
    return parsed;
}

std::string generic_speaker_label(std::string_view speaker_id) {
    std::string id = trim(speaker_id);
    if (id == "SPEAKER_00") return "You";
    if (id == "SYSTEM_AUDIO") return "System Audio";
    if (id.size() == 1 && is_ascii_letter(id[0])) {
        return fmt::format("Speaker {}", char(id[0] >= 'a' ? id[0] - 32 : id[0]));
    }
    size_t digits_start = id.size();
    while (digits_start > 0 && id[digits_start - 1] >= '0' && id[digits_start - 1] <= '9')
        --digits_start;
    if (digits_start < id.size()) {
        uint64_t number = 0;
        auto [end, ec] = std::from_chars(id.data() + digits_start, id.data() + id.size(), number);
        if (ec == std::errc() && end == id.data() + id.size()) {
            return fmt::format("Speaker {}", number);
        }
    }
    return fmt::format("Speaker {}", id);
}

std::string resolve_speaker_name(std::string_view speaker_id, const nlohmann::ordered_json* names) {
    std::string id = trim(speaker_id);
    if (names && names->is_object()) {
        auto found = names->find(id);
        if (found != names->end() && found->is_string()) {
            std::string name = trim(found->get<std::string>());
            if (!name.empty()) return name;
        }
    }
    return generic_speaker_label(id);
}

std::string build_labeled_transcript(const std::vector<SpeakerSegment>& segments,
                                     const nlohmann::ordered_json* names) {
    std::string text;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) text += '\n';
        const auto& segment = segments[i];
        std::string id = segment.speaker_id ? trim(*segment.speaker_id) : std::string();
        if (id.empty()) {
            text += segment.text;
        } else {
            text += fmt::format("{}: {}", resolve_speaker_name(id, names), segment.text);
        }
    }
    return text;
}

}  // namespace utils
