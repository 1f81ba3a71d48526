#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "prompts/prompt_key.h"
#include "result.h"

// Prompt lookups over the downloaded override set: two process-wide cells, the loaded set and
// the path of `prompts-cache.json`, both empty at start. The native side only reads the file;
// the interface writes it. Lookups never fail: a missing, unreadable or wrong-version file, or
// a blank override, gives the built-in text.
// Thread-safety: any thread; each cell is a read-write lock held only to copy or replace,
// never while the file is read.
namespace prompts {

// The override set. JSON members: cacheVersion, latestVersion, fetchedAt, latestUpdatedAt,
// prompts (key name -> language code -> text); all five required, others ignored.
struct CachedPrompts {
    std::uint32_t cache_version = 0;
    std::string latest_version;
    std::string fetched_at;
    std::string latest_updated_at;
    std::map<std::string, std::map<std::string, std::string>> prompts;
};

inline constexpr std::uint32_t kCacheVersion = 2;

// Empty, or only Unicode White_Space.
bool is_blank(std::string_view text);

// The override in `language` when not blank, else (for another language than "en") the "en"
// override when not blank, else the built-in text. Loads the file first when no set is loaded.
std::string get(PromptKey key, std::string_view language);
// The hint of a section format ("auto", "prose", "list", "table", "string"; exact case), or a
// fixed sentence for any other format.
std::string get_format_instruction(std::string_view format, std::string_view language);
// `final_system_template` with "{{section_instructions}}" filled first, then every
// "{{template_markdown}}" of the result (also one brought in by the instructions).
std::string get_final_system_prompt(std::string_view section_instructions,
                                    std::string_view template_markdown, std::string_view language);

// Replaces the cache file path; a loaded set stays loaded.
void set_cache_file_path(std::filesystem::path path);
// Loads the file into the cell when no set is loaded and a path is set; failures are logged
// and remembered nowhere, so the next lookup tries again.
void ensure_cache_loaded();
// Replaces the loaded set with a bare CachedPrompts text; the file is not touched.
// Errors: "Failed to parse prompts JSON: <reader message>",
// "Unsupported prompts cache version: got <v>, expected 2".
[[nodiscard]] Result<void> update_cache_from_json(std::string_view json_text);
// Empties the loaded set; the next lookup reads the file again.
void clear_cache();
// The loaded set's latestVersion (loading the file first); empty when none is loaded.
std::optional<std::string> get_cache_version();

// Empties both cells (tests only).
void reset_for_tests();

}  // namespace prompts
