#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/device_recovery.h"
#include "audio/pipeline.h"
#include "audio/recording_manager.h"
#include "audio/recording_slot.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "runtime/oneshot.h"
#include "runtime/sync.h"
#include "runtime/timeout.h"

namespace audio::device_recovery_commands {
namespace {

constexpr std::string_view kModule = "device_recovery";
using namespace std::chrono_literals;

RecordingSlot& slot() {
    return RecordingSlot::instance();
}

runtime::Task<std::optional<VadResetDone>> acknowledged(
    runtime::OneShotReceiver<VadResetDone> receiver) {
    co_return co_await receiver;
}

runtime::Task<void> reset_vad_state() {
    auto read =
        [](RecordingManager* manager) -> std::optional<runtime::Sender<PipelineControlMsg>> {
        if (!manager) return std::nullopt;
        return manager->pipeline_control_sender();
    };
    auto sender = co_await slot().with_manager(std::move(read));
    if (!sender) co_return;
    auto [ack, answer] = runtime::oneshot<VadResetDone>();
    PipelineControlMsg message{
        std::make_shared<runtime::OneShotSender<VadResetDone>>(std::move(ack))};
    if (!sender->send(std::move(message))) co_return;
    auto waiting = acknowledged(std::move(answer));
    auto got = co_await runtime::with_timeout(200ms, std::move(waiting));
    if (!got)
        logging::warn(kModule, "VAD reset timed out after 200ms — continuing");
    else if (!*got)
        logging::warn(kModule, "VAD reset ack dropped before reply");
    else
        logging::info(kModule, "🔄 VAD state reset confirmed");
}

runtime::Task<Result<void>> handle_default_output_changed(std::string name) {
    logging::info(kModule, "🔊 Handling default output change to: '{}'", name);
    auto handle = [&name](RecordingManager* manager) -> runtime::Task<Result<void>> {
        if (!manager) co_return Result<void>{};
        co_return co_await manager->handle_default_output_changed(std::move(name));
    };
    co_return co_await slot().with_manager(std::move(handle));
}

runtime::Task<Result<bool>> attempt_device_reconnect(std::string name, std::string type_text) {
    DeviceMonitorType type;
    if (type_text == "Microphone")
        type = DeviceMonitorType::Microphone;
    else if (type_text == "SystemAudio")
        type = DeviceMonitorType::SystemAudio;
    else
        co_return error(fmt::format("Invalid device type: {}", type_text));
    auto reconnect = [&name, type](RecordingManager* manager) -> runtime::Task<Result<bool>> {
        if (!manager) co_return error("Recording not active");
        auto done = co_await manager->attempt_device_reconnect(std::move(name), type);
        if (!done) {
            logging::error(kModule, "Manual reconnection error: {}", done.error());
            co_return error(done.error());
        }
        if (*done)
            logging::info(kModule, "✅ Manual reconnection successful");
        else
            logging::warn(kModule, "❌ Manual reconnection failed - device not available");
        co_return *done;
    };
    co_return co_await slot().with_manager(std::move(reconnect));
}

runtime::Task<nlohmann::ordered_json> get_reconnection_status() {
    auto read = [](RecordingManager* manager) {
        nlohmann::ordered_json status{{"is_reconnecting", false}, {"disconnected_device", nullptr}};
        if (!manager) return status;
        const auto& state = manager->recording_state();
        status["is_reconnecting"] = state->is_reconnecting();
        if (auto lost = state->get_disconnected_device(); lost && lost->first)
            status["disconnected_device"] = nlohmann::ordered_json{
                {"name", lost->first->name}, {"device_type", device_type_name(lost->second)}};
        return status;
    };
    co_return co_await slot().with_manager(std::move(read));
}

nlohmann::ordered_json event_response(const DeviceEvent& event) {
    using K = DeviceEvent::Kind;
    switch (event.kind) {
        case K::DeviceDisconnected:
        case K::DeviceReconnected:
            return {{"type", event.kind == K::DeviceDisconnected ? "DeviceDisconnected"
                                                                 : "DeviceReconnected"},
                    {"device_name", event.device_name},
                    {"device_type", device_monitor_type_name(event.device_type)}};
        case K::DeviceListChanged:
            return {{"type", "DeviceListChanged"}};
        case K::DefaultOutputChanged:
            return {{"type", "DefaultOutputChanged"}, {"new_device_name", event.new_device_name}};
    }
    return nullptr;
}

runtime::Task<nlohmann::ordered_json> poll_audio_device_events() {
    auto poll = [](RecordingManager* manager) -> nlohmann::ordered_json {
        if (!manager) return nullptr;
        auto event = manager->poll_device_events();
        if (!event) return nullptr;
        auto response = event_response(*event);
        logging::info(kModule, "📱 Device event polled: {}", response.dump());
        return response;
    };
    co_return co_await slot().with_manager(std::move(poll));
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    table.add_async("reset_vad_state", {}, [] { return reset_vad_state(); });
    table.add_async("handle_default_output_changed", {"newDeviceName"}, [](std::string name) {
        return handle_default_output_changed(std::move(name));
    });
    table.add_async("attempt_device_reconnect", {"deviceName", "deviceType"},
                    [](std::string name, std::string type) {
                        return attempt_device_reconnect(std::move(name), std::move(type));
                    });
    table.add_async("get_reconnection_status", {}, [] { return get_reconnection_status(); });
    table.add_async("poll_audio_device_events", {}, [] { return poll_audio_device_events(); });
}

}  // namespace audio::device_recovery_commands
