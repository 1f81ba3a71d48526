#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The prompts of a cleaning batch. Pure functions. Thread-safety: any thread.
namespace transcript_cleaning::prompts {

extern const std::string_view kEnglishPrompt;
extern const std::string_view kGeneralPrompt;
extern const std::string_view kJapanesePrompt;

// The built-in system prompt of an exact language code: "en", "ja", else the general one.
std::string_view system_prompt_for(const std::optional<std::string>& language);

// The dictionary block (when any), the prior context block (when not empty), then
// "Transcript segments to clean:" and one "[index] text" line per segment.
std::string build_user_prompt(const std::vector<std::pair<uint64_t, std::string>>& segments,
                              const std::vector<std::string>& dictionary,
                              const std::optional<std::string>& prior_context);

}  // namespace transcript_cleaning::prompts
