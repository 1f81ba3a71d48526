#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The analytics commands and the process-wide client slot they share.
// Thread-safety: the slot is copied under its mutex; every command runs as its own task.
namespace analytics {

class AnalyticsClient;

// The 25 analytics commands.
void register_commands(ipc::CommandTable& table);

// The client in the slot; null while analytics is off.
[[nodiscard]] std::shared_ptr<AnalyticsClient> current_client();
// Replaces (or, with null, empties) the slot.
void set_client(std::shared_ptr<AnalyticsClient> client);

// "Bluetooth" when the lower-cased device name holds "bluetooth", "airpods", "beats",
// "headphones", "bt " or "wireless"; "Wired" for another name; "Unknown" without a device.
[[nodiscard]] std::string device_type_of(const std::optional<std::string>& device_name);

namespace commands {

// Sends "meeting_ended" for a stopped recording. Errors: "Analytics client not initialized".
runtime::Task<Result<void>> track_meeting_ended(
    std::string transcription_provider, std::string transcription_model,
    std::string summary_provider, std::string summary_model,
    std::optional<double> total_duration_seconds, double active_duration_seconds,
    double pause_duration_seconds, std::string microphone_device_type,
    std::string system_audio_device_type, std::uint64_t chunks_processed,
    std::uint64_t transcript_segments_count, bool had_fatal_error);

}  // namespace commands
}  // namespace analytics
