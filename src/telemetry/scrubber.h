#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "telemetry/event.h"

// Removes secrets from texts that leave the machine: authorization and bearer values,
// x-api-key values, query values named key, token, code, access_token or refresh_token, and
// strings shaped like a JWT or a provider's API key all become "[redacted]".
// Thread-safety: any thread.
namespace telemetry {

inline constexpr std::string_view kRedacted = "[redacted]";

[[nodiscard]] std::string scrub(std::string_view text);
// Message, error code, component, context keys and values, and stack trace.
void scrub_event(TelemetryEvent& event);
// Every string in the value, object keys included; a key that names a secret
// (authorization, x-api-key, token, ...) has its whole value redacted.
void scrub_json(nlohmann::json& value);
void scrub_json(nlohmann::ordered_json& value);

}  // namespace telemetry
