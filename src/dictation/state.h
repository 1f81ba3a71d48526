#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// The dictation phase machine's value types, the payloads of the four dictation events and
// the pure transition table. Pure functions. Thread-safety: any thread.
namespace dictation {

enum class Phase { Idle, Listening, Correcting, Done, Error };
enum class PhaseInput { Start, Stop, Cancel, Finish, Fail, Reset };
enum class ErrorKind { MicPermission, Accessibility, Offline, SignedOut };

std::string_view phase_name(Phase phase);
std::string_view error_kind_name(ErrorKind kind);

// The dictation socket's credentials; memory only, never logged.
struct AuthConfig {
    std::string backend_url;
    std::string api_key;
    std::string jwt;
    bool operator==(const AuthConfig&) const = default;
};
// Every key required and text; other keys ignored. Errors: the JSON reader's texts.
[[nodiscard]] Result<AuthConfig> decode_auth(const nlohmann::json& value);

// The service's timings of a corrected utterance.
struct LatencyMs {
    std::uint64_t stt = 0;
    std::uint64_t cleanup = 0;
    bool operator==(const LatencyMs&) const = default;
};

struct StatePayload {
    Phase state = Phase::Idle;
    std::optional<ErrorKind> error_kind;  // error phase only
    std::optional<bool> raw_fallback;     // done phase only
    bool enabled = false;
};
struct PartialPayload {
    std::string text;
    bool is_final_segment = false;
};
struct DonePayload {
    std::string text;
    bool raw_fallback = false;
    bool injected = false;
    std::optional<LatencyMs> latency_ms;
};
struct ErrorPayload {
    ErrorKind kind = ErrorKind::Offline;
    std::optional<std::string> detail;
};

// Compact objects with the keys in the documented order; absent values leave their key out.
nlohmann::ordered_json to_json(const StatePayload& payload);
nlohmann::ordered_json to_json(const PartialPayload& payload);
nlohmann::ordered_json to_json(const DonePayload& payload);
nlohmann::ordered_json to_json(const ErrorPayload& payload);
nlohmann::ordered_json to_json(const LatencyMs& latency);

// The table: the next phase, or none when the input does not fit the phase.
std::optional<Phase> next_phase(Phase current, PhaseInput input);

// "UPSTREAM_UNAVAILABLE" (exactly) is offline; every other code has no kind.
std::optional<ErrorKind> map_server_error_code(std::string_view code);

}  // namespace dictation
