#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// The public model list of the OpenRouter service, in the application's compact form.
// Thread-safety: any thread; each call makes its own request. Blocking: call it on the
// blocking pool.
namespace openrouter {

struct OpenRouterModel {
    std::string id;
    std::string name;                             // "Unknown" when the service gives none
    std::optional<std::uint32_t> context_length;  // the top provider's, else the model's own
    std::optional<std::string> prompt_price;      // as the service writes it
    std::optional<std::string> completion_price;
};

// The setting MURNAVEL_OPENROUTER_URL, else the service's public address; no trailing slash.
std::string api_host();

// GET <host>/api/v1/models, no credentials, 30 s for the whole exchange. Errors:
// "Failed to make HTTP request: <cause>", "HTTP request failed with status: <code> <reason>",
// "Failed to parse JSON response: <cause>" (also a body cut off by the time-out).
// The time-out covers the whole exchange (tests shorten it).
[[nodiscard]] Result<std::vector<OpenRouterModel>> get_openrouter_models(
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Maps a models response body; records may be objects or arrays of their fields.
// Errors: "Failed to parse JSON response: <cause>".
[[nodiscard]] Result<std::vector<OpenRouterModel>> parse_models_response(const std::string& body);

// {id, name, context_length, prompt_price, completion_price} in that order.
nlohmann::ordered_json to_json(const OpenRouterModel& model);

}  // namespace openrouter
