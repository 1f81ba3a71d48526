#include "dictation/state.h"

#include <nlohmann/json.hpp>

#include "json/record_reader.h"

namespace dictation {

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::Idle:
            return "idle";
        case Phase::Listening:
            return "listening";
        case Phase::Correcting:
            return "correcting";
        case Phase::Done:
            return "done";
        case Phase::Error:
            return "error";
    }
    return "idle";
}

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::MicPermission:
            return "mic_permission";
        case ErrorKind::Accessibility:
            return "accessibility";
        case ErrorKind::Offline:
            return "offline";
        case ErrorKind::SignedOut:
            return "signed_out";
    }
    return "offline";
}

Result<AuthConfig> decode_auth(const nlohmann::json& value) {
    static const auto form = json::RecordReader<AuthConfig>("AuthConfig")
                                 .field("backend_url", &AuthConfig::backend_url)
                                 .field("api_key", &AuthConfig::api_key)
                                 .field("jwt", &AuthConfig::jwt);
    return form.read(value);
}

nlohmann::ordered_json to_json(const LatencyMs& latency) {
    return {{"stt", latency.stt}, {"cleanup", latency.cleanup}};
}

nlohmann::ordered_json to_json(const StatePayload& payload) {
    nlohmann::ordered_json out;
    out["state"] = phase_name(payload.state);
    if (payload.error_kind) out["error_kind"] = error_kind_name(*payload.error_kind);
    if (payload.raw_fallback) out["raw_fallback"] = *payload.raw_fallback;
    out["enabled"] = payload.enabled;
    return out;
}

nlohmann::ordered_json to_json(const PartialPayload& payload) {
    return {{"text", payload.text}, {"is_final_segment", payload.is_final_segment}};
}

nlohmann::ordered_json to_json(const DonePayload& payload) {
    nlohmann::ordered_json out;
    out["text"] = payload.text;
    out["raw_fallback"] = payload.raw_fallback;
    out["injected"] = payload.injected;
    if (payload.latency_ms) out["latency_ms"] = to_json(*payload.latency_ms);
    return out;
}

nlohmann::ordered_json to_json(const ErrorPayload& payload) {
    nlohmann::ordered_json out;
    out["kind"] = error_kind_name(payload.kind);
    if (payload.detail) out["detail"] = *payload.detail;
    return out;
}

std::optional<Phase> next_phase(Phase current, PhaseInput input) {
    using P = Phase;
    if (input == PhaseInput::Fail) return P::Error;
    switch (current) {
        case P::Idle:
            if (input == PhaseInput::Start) return P::Listening;
            break;
        case P::Listening:
            if (input == PhaseInput::Stop) return P::Correcting;
            if (input == PhaseInput::Cancel) return P::Idle;
            if (input == PhaseInput::Finish) return P::Done;
            break;
        case P::Correcting:
            if (input == PhaseInput::Cancel) return P::Idle;
            if (input == PhaseInput::Finish) return P::Done;
            break;
        case P::Done:
        case P::Error:
            if (input == PhaseInput::Start) return P::Listening;
            if (input == PhaseInput::Cancel || input == PhaseInput::Reset) return P::Idle;
            break;
    }
    return std::nullopt;
}

std::optional<ErrorKind> map_server_error_code(std::string_view code) {
    if (code == "UPSTREAM_UNAVAILABLE") return ErrorKind::Offline;
    return std::nullopt;
}

}  // namespace dictation
