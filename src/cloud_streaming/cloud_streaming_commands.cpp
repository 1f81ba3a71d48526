#include "cloud_streaming/cloud_streaming_commands.h"

#include "audio/pipeline.h"
#include "cloud_streaming/session.h"
#include "ipc/command_table.h"

namespace cloud_streaming {

void register_commands(ipc::CommandTable& table) {
    audio::set_push_if_active_hook([](std::span<const float> block) { push_if_active(block); });
    table.add_async(
        "start_cloud_streaming", {"app", "config"},
        [](ipc::AppHandle app, CloudStreamingConfig config) -> runtime::Task<Result<void>> {
            return start(std::move(app), std::move(config));
        });
    table.add_async("stop_cloud_streaming", {}, []() -> runtime::Task<void> { return stop(); });
    table.add_async("is_cloud_streaming_active", {}, [] { return is_active(); });
}

}  // namespace cloud_streaming
