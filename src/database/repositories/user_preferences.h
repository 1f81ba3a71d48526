#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>  // get_json is a template over parsed values

#include "database/forward.h"
#include "result.h"

namespace database::repositories {

// The shared key/value store `user_preferences`: plain text or compact JSON per key.
// Never logs (values may be personal). Thread-safety: any thread.
class UserPreferencesRepository {
public:
    // The largest value stored: these are small settings, and the largest the interface
    // writes (a system prompt of its own) stays far below it.
    static constexpr std::size_t kMaxValueBytes = 64 * 1024;

    // The stored text, or empty when the key was never written.
    [[nodiscard]] static Result<std::optional<std::string>> get(const Pool& pool,
                                                                std::string_view key);
    // One insert-or-update; an existing row keeps created_at. A value over kMaxValueBytes
    // is refused before the database: "encountered unexpected or invalid data: the value of
    // {key} is {n} bytes; at most 65536 are stored".
    [[nodiscard]] static Result<void> set(const Pool& pool, std::string_view key,
                                          std::string_view value);

    // The stored record, decoded by `decode(const nlohmann::json&) -> Result<T>` from a
    // strictly parsed text (a member given twice is an error); empty when absent.
    // Errors: "Database error getting {key}: {}", "Failed to deserialize {key}: {}".
    template <class T, class Decode>
    [[nodiscard]] static Result<std::optional<T>> get_json(const Pool& pool, std::string_view key,
                                                           Decode decode) {
        auto stored = get(pool, key);
        if (!stored)
            return error(fmt::format("Database error getting {}: {}", key, stored.error()));
        if (!*stored) return std::optional<T>();
        auto parsed = parse_stored(**stored);
        if (!parsed) return error(fmt::format("Failed to deserialize {}: {}", key, parsed.error()));
        Result<T> record = decode(*parsed);
        if (!record) return error(fmt::format("Failed to deserialize {}: {}", key, record.error()));
        return std::optional<T>(std::move(*record));
    }
    // Stores `json` (the record's members in field order) as compact text.
    // Errors: "Database error setting {key}: {}".
    [[nodiscard]] static Result<void> set_json(const Pool& pool, std::string_view key,
                                               const nlohmann::ordered_json& json);

private:
    static Result<nlohmann::json> parse_stored(const std::string& text);
};

namespace auto_pause {

inline constexpr std::string_view kSettingsKey = "auto_pause_settings";
inline constexpr std::string_view kPausedStateKey = "auto_pause_paused_state";

// Auto-pause switches; each member has its own default when missing.
struct AutoPauseSettings {
    bool enabled = false;
    uint32_t timeout_minutes = 3;
    uint32_t paused_timeout_minutes = 30;
    bool use_app_heuristic = false;
    bool operator==(const AutoPauseSettings&) const = default;
};
[[nodiscard]] Result<AutoPauseSettings> decode_settings(const nlohmann::json& value);
nlohmann::ordered_json to_json(const AutoPauseSettings& settings);

// The paused recording; both members required.
struct PausedState {
    std::string meeting_id;
    int64_t paused_at = 0;  // milliseconds since the Unix epoch
    bool operator==(const PausedState&) const = default;
};
[[nodiscard]] Result<PausedState> decode_paused_state(const nlohmann::json& value);
nlohmann::ordered_json to_json(const PausedState& state);

// Deletes the paused-state row; an absent row is fine.
// Errors: "Failed to clear paused state: {}".
[[nodiscard]] Result<void> clear_paused_state(const Pool& pool);

}  // namespace auto_pause

namespace translation_layer {
// True only when `translation_layer_enabled` is exactly "true"; a failed read is false.
bool get_enabled(const Pool& pool);
}  // namespace translation_layer

}  // namespace database::repositories
