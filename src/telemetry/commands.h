#pragma once

#include <string>
#include <string_view>

#include "ipc/forward.h"
#include "telemetry/event.h"

// The telemetry_ commands: consent on and off, the track commands, settings, status and the
// queue. Thread-safety: every command runs as its own task.
namespace telemetry {

// The thirteen telemetry_ commands.
void register_commands(ipc::CommandTable& table);

namespace commands {

// The event kind of a track command's type text: compared whole after lower-casing; anything
// else is a generic error. Never fails.
[[nodiscard]] TelemetryEventType parse_event_type(std::string_view text);

// Whether telemetry_set_dsn may use `dsn`: a DSN over https to a host on `ingest_domain`
// (the domain itself or a subdomain), or over plain http to a loopback host.
[[nodiscard]] bool acceptable_dsn(std::string_view dsn, std::string_view ingest_domain);

// The same, for the command: on the error-tracking ingest domain the page's policy allows, or
// on the host of the built-in DSN.
[[nodiscard]] bool acceptable_dsn(std::string_view dsn);

}  // namespace commands
}  // namespace telemetry
