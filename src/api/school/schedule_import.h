#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

namespace platform {
class CredentialStore;
}

// Class entries read from a timetable image by a cloud vision model.
namespace api::school {

// Where the request goes and how long it may take. From the settings MURNAVEL_GEMINI_URL
// (default the public API host) and MURNAVEL_VISION_FALLBACK_KEY (default empty).
struct VisionOptions {
    std::string base_url;
    std::string fallback_key;
    std::chrono::milliseconds timeout{60'000};

    static VisionOptions from_environment();
};

// "sunday" 0 ... "saturday" 6 after Unicode lower-casing, nothing trimmed.
// Errors: "Unknown day name: '{}'".
[[nodiscard]] Result<int> day_name_to_weekday(std::string_view text);

// "1:05 PM" -> "13:05". Errors: "Time '{}' missing AM/PM suffix", "Time '{}' not in H:MM
// format", "Invalid hour in '{}'", "Invalid minute in '{}'", "Time '{}' out of range", each
// with the text as given.
[[nodiscard]] Result<std::string> parse_12h_to_24h(std::string_view text);

// The generateContent body: instruction, the image as Base64 and the answer schema.
[[nodiscard]] std::string build_request_body(std::string_view media_type,
                                             const std::vector<std::uint8_t>& image);
// The instruction sent with every image.
[[nodiscard]] std::string_view timetable_prompt();

// The typed key when it is not blank, else the stored Google key when not blank, else the
// fallback (a failed settings read counts as no key). Trimmed.
[[nodiscard]] std::string resolve_api_key(const database::Pool& pool,
                                          platform::CredentialStore& keys,
                                          const std::optional<std::string>& api_key,
                                          const VisionOptions& options);

// One POST; the entries in the model's order as [{"courseName", "instructor", "weekday",
// "start", "end", "location"}]. The key travels in a header and is never logged. Errors: the
// texts of each failing step ("Google API returned error 403 Forbidden: {body}", "No content
// in API response", "No Google API key configured", ...).
[[nodiscard]] Result<nlohmann::ordered_json> import_schedule_from_image(
    const database::Pool& pool, platform::CredentialStore& keys,
    const std::vector<std::uint8_t>& image, const std::string& media_type,
    const std::optional<std::string>& api_key, const VisionOptions& options);

}  // namespace api::school
