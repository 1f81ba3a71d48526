/*
 * Answers prompt lookups by first consulting an override set held in a process-wide cell and
 * otherwise returning the compiled-in text. get calls ensure_cache_loaded, which returns at once
 * when the set cell is filled; otherwise it copies the path out of its own cell, reads and parses
 * the file with no lock held, and stores the result under an exclusive lock. The set cell is also
 * replaced by update_cache_from_json and emptied by clear_cache. Until set_cache_file_path has
 * run, nothing is loaded from disk and every lookup yields built-in text.
 */
#include "prompts/prompt_cache.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "logging/log.h"

namespace prompts {
namespace {

// This is the module tag passed with every log line written here.
constexpr std::string_view kModule = "prompts";

struct CacheCell {
    std::shared_mutex mutex;
    std::optional<CachedPrompts> value;  // guarded by mutex
};
// A function-local static is built on first use, and the language makes that start thread-safe, so
// no global needs an initialisation order.
CacheCell& cache_cell() {
    static CacheCell cell;
    return cell;
}

struct PathCell {
    std::shared_mutex mutex;
    std::optional<std::filesystem::path> value;  // guarded by mutex
};
PathCell& path_cell() {
    static PathCell cell;
    return cell;
}

Result<CachedPrompts> read_cached_prompts(const nlohmann::json& value) {
    // The reader is static, so it is built on the first call and reused by every later one.
    static const auto reader = json::RecordReader<CachedPrompts>("CachedPrompts")
                                   .field("cacheVersion", &CachedPrompts::cache_version)
                                   .field("latestVersion", &CachedPrompts::latest_version)
                                   .field("fetchedAt", &CachedPrompts::fetched_at)
                                   .field("latestUpdatedAt", &CachedPrompts::latest_updated_at)
                                   .field("prompts", &CachedPrompts::prompts);
    return reader.read(value);
}

Result<CachedPrompts> parse_cached_prompts(std::string_view text) {
    // TRY returns the parse error early, before any field is read.
    auto parsed = TRY(json::parse_strict(text));
    return read_cached_prompts(parsed);
}

// Logs each failure and returns nullopt; the caller stores nothing, so the next lookup repeats the
// whole read.
std::optional<CachedPrompts> load_file(const std::filesystem::path& path) {
    std::error_code status_error;
    // With an error_code, exists does not throw; a failed status check returns false and is logged
    // as a missing file.
    if (!std::filesystem::exists(path, status_error)) {
        logging::info(kModule, "[Prompts] Cache file does not exist, using built-in prompts");
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // Streaming rdbuf reads the whole file at once; the guard skips streaming when the open
    // failed, which then falls to the warning.
    if (file) content << file.rdbuf();
    if (!file || file.bad()) {
        logging::warn(kModule, "[Prompts] Failed to read cache file: {}", std::strerror(errno));
        return std::nullopt;
    }
    const std::string text = content.str();
    std::optional<CachedPrompts> set;
    auto generic = json::parse_strict(text);
    // An object with a cachedPrompts member is read from that member only. If that read fails, it
    // is final and never retried as a bare set.
    if (generic && generic->is_object() && generic->contains("cachedPrompts")) {
        auto read = read_cached_prompts(generic->at("cachedPrompts"));
        if (!read) {
            logging::warn(kModule, "[Prompts] Failed to parse cached prompts: {}", read.error());
            return std::nullopt;
        }
        set = std::move(*read);
    } else {
        // Bare sets and texts that are not JSON at all end up here, so the warning carries the
        // parser's or the reader's message.
        auto read = parse_cached_prompts(text);
        if (!read) {
            logging::warn(kModule,
                          "[Prompts] Failed to parse cache file: {} — falling back to built-ins",
                          read.error());
            return std::nullopt;
        }
        set = std::move(*read);
    }
    // The version is checked after either form. For example, a wrapped set with cacheVersion 1
    // parses but is discarded.
    if (set->cache_version != kCacheVersion) {
        logging::warn(kModule, "[Prompts] Cache file has version {}, expected {} — discarding",
                      set->cache_version, kCacheVersion);
        return std::nullopt;
    }
    logging::info(kModule, "[Prompts] Loaded {} keys from cache (v{})", set->prompts.size(),
                  set->latest_version);
    return set;
}

// Scans only the original text, never the inserted value, so a marker inside the value is not
// expanded again. For example, "a{{x}}b{{x}}" with marker "{{x}}" and value "Q" yields "aQbQ".
std::string replace_all(std::string text, std::string_view marker, std::string_view value) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + marker.size();
    }
    out.append(text, from);
    return out;
}

}  // namespace

bool is_blank(std::string_view text) {
    int32_t at = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

// The first check takes only a shared lock. Two threads that arrive together may both read the
// file, and the later store replaces the earlier one.
void ensure_cache_loaded() {
    {
        std::shared_lock lock(cache_cell().mutex);
        if (cache_cell().value) return;
    }
    std::optional<std::filesystem::path> path;
    {
        std::shared_lock lock(path_cell().mutex);
        path = path_cell().value;
    }
    // Without a path, or after a failed load, the cell stays empty and callers fall back to
    // built-in texts.
    if (!path) return;
    auto set = load_file(*path);
    if (!set) return;
    std::unique_lock lock(cache_cell().mutex);
    cache_cell().value = std::move(*set);
}

// Runs ensure_cache_loaded first, then looks up the key's name and returns a copy of the chosen
// text. The copy is made before the shared lock is released, so the pointer from usable is never
// used unlocked.
std::string get(PromptKey key, std::string_view language) {
    ensure_cache_loaded();
    {
        std::shared_lock lock(cache_cell().mutex);
        const auto& set = cache_cell().value;
        if (set) {
            auto entry = set->prompts.find(std::string(key_name(key)));
            if (entry != set->prompts.end() && !entry->second.empty()) {
                const auto& texts = entry->second;
                auto usable = [&texts](std::string_view code) -> const std::string* {
                    auto it = texts.find(std::string(code));
                    return it != texts.end() && !is_blank(it->second) ? &it->second : nullptr;
                };
                // Language codes match exactly and by case, so "DE" does not find "de". For "en"
                // the second lookup is skipped because it would repeat the first.
                if (const auto* text = usable(language)) return *text;
                if (language != "en") {
                    if (const auto* text = usable("en")) return *text;
                }
            }
        }
    }
    // Reached when no set is loaded, the key is absent or has an empty map, or neither language
    // gives a usable text.
    return std::string(builtin_text(key));
}

std::string get_format_instruction(std::string_view format, std::string_view language) {
    // The format names are compared exactly, so "Table" gets the fixed sentence below.
    static const std::pair<std::string_view, PromptKey> formats[] = {
        {"auto", PromptKey::FormatAuto},     {"prose", PromptKey::FormatProse},
        {"list", PromptKey::FormatList},     {"table", PromptKey::FormatTable},
        {"string", PromptKey::FormatString},
    };
    for (const auto& [name, key] : formats) {
        if (name == format) return get(key, language);
    }
    return "Format appropriately based on the section instructions without adding or inferring "
           "details.";
}

std::string get_final_system_prompt(std::string_view section_instructions,
                                    std::string_view template_markdown, std::string_view language) {
    auto text = get(PromptKey::FinalSystemTemplate, language);
    // Instructions are filled first, so a marker they contain is filled by the second pass. For
    // example, "See {{template_markdown}} twice" with "# T" gives "See # T twice".
    text = replace_all(std::move(text), "{{section_instructions}}", section_instructions);
    return replace_all(std::move(text), "{{template_markdown}}", template_markdown);
}

void set_cache_file_path(std::filesystem::path path) {
    std::unique_lock lock(path_cell().mutex);
    path_cell().value = std::move(path);
    // The value is read back under the same exclusive lock, after the move has emptied the
    // parameter.
    logging::info(kModule, "[Prompts] Cache file path set to: {}", path_cell().value->string());
}

Result<void> update_cache_from_json(std::string_view json_text) {
    // Parsing happens before any lock is taken, and a failure returns before the cell is touched,
    // so the loaded set survives. Only the bare form is read here: a wrapped text fails for
    // missing cacheVersion.
    auto set = parse_cached_prompts(json_text);
    if (!set) return error("Failed to parse prompts JSON: " + set.error());
    if (set->cache_version != kCacheVersion) {
        return error(fmt::format("Unsupported prompts cache version: got {}, expected {}",
                                 set->cache_version, kCacheVersion));
    }
    logging::info(kModule, "[Prompts] Updating cache: {} keys (v{})", set->prompts.size(),
                  set->latest_version);
    std::unique_lock lock(cache_cell().mutex);
    cache_cell().value = std::move(*set);
    return {};
}

void clear_cache() {
    {
        std::unique_lock lock(cache_cell().mutex);
        cache_cell().value.reset();
    }
    // The log line is written after the lock is released.
    logging::info(kModule, "[Prompts] Cache cleared");
}

std::optional<std::string> get_cache_version() {
    ensure_cache_loaded();
    std::shared_lock lock(cache_cell().mutex);
    if (!cache_cell().value) return std::nullopt;
    // latest_version is copied out while the shared lock is still held.
    return cache_cell().value->latest_version;
}

// Also emptying the path means the next lookup finds nothing to read until a path is set again.
// The two locks are taken one after the other, never together.
void reset_for_tests() {
    {
        std::unique_lock lock(cache_cell().mutex);
        cache_cell().value.reset();
    }
    std::unique_lock lock(path_cell().mutex);
    path_cell().value.reset();
}

}  // namespace prompts
