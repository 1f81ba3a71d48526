#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The translation layer's pure checks: language codes and names, the detector, the structure
// comparison of a translated markdown and the clarification labels. Thread-safety: any thread.
namespace translation {

// True when both codes have a two-byte prefix and the prefixes match, ASCII case folded
// ("zh-Hant" and "zh", "EN" and "en-GB").
bool languages_match(std::string_view a, std::string_view b);

// The English name of a supported target code ("zh-Hant" -> "Traditional Chinese"); exact.
std::optional<std::string_view> murnavel_code_to_full_name(std::string_view code);

// The code of the text's language when the detector is at least half sure and the language
// is one of en, ru, zh, es, pt, it, fr, de, ja, ko. The confidence is the top language's share
// of the text, halved when the detector does not call the result reliable.
std::optional<std::string> detect_majority_lang(std::string_view text);

// Names in braces made of ASCII letters, digits and "_" ("{name}"; "{{x}}" counts once).
std::size_t count_placeholders(std::string_view text);

// The first count that differs between source and translation: "heading lines {} -> {}",
// "code fences {} -> {}", "xml tags {} -> {}", "placeholders {} -> {}"; none when all agree.
std::optional<std::string> structural_diff(std::string_view source, std::string_view translated);

// The label of a question-answering intent in a language, English when the language or the
// intent is missing there; empty for an unknown intent.
std::string_view clarify_label(std::string_view language, std::string_view intent);

// The texts of the array's string elements, in order.
std::vector<std::string> string_elements(const nlohmann::json& array);

}  // namespace translation
