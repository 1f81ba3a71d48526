/*
 * Registers the audio commands on the IPC command table. It first delegates to the file, meeting
 * detection, system audio and recording preference registrars, then adds its own commands for
 * device lists, level monitoring, backend choice, a system capture check and the active output.
 * Commands that query devices are async and run their blocking query through
 * runtime::spawn_blocking; the rest run synchronously. Records are built as ordered JSON so their
 * members keep insertion order, and failures come back as error results with a prefixed message.
 */
#include "audio/audio_commands.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/capture/backend_config.h"
#include "audio/devices/discovery.h"
#include "audio/encode.h"
#include "audio/level_monitor.h"
#include "audio/meeting_detection_commands.h"
#include "audio/recording_preferences_commands.h"
#include "audio/stream.h"
#include "audio/system_audio_commands.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "platform/pulse/shared_context.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "audio_commands";

using capture::AudioCaptureBackend;

// Used to make the name checks in active_output case-insensitive; each byte passes through
// unsigned char before std::tolower.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// True when any word is a substring of text; an empty list gives false.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// Records keep their members in wire order.
using Ordered = nlohmann::ordered_json;

// Each device becomes a {name, device_type} record with the type given by its name text. A listing
// failure becomes an error prefixed with "Failed to list audio devices".
Result<Ordered> audio_devices() {
    auto devices = devices::list_audio_devices();
    if (!devices) return error(fmt::format("Failed to list audio devices: {}", devices.error()));
    Ordered list = Ordered::array();
    for (const auto& d : *devices)
        list.push_back(
            {{"name", d.name}, {"device_type", devices::device_type_name(d.device_type)}});
    return list;
}

Result<std::vector<std::string>> system_devices() {
    // One snapshot of the shared pulse context. Only Output devices are kept, in the order
    // list_devices returns them.
    auto snapshot = platform::pulse::SharedContext::instance().snapshot();
    if (!snapshot)
        return error(
            fmt::format("Failed to list system audio devices: Failed to enumerate output "
                        "devices: {}",
                        snapshot.error()));
    std::vector<std::string> names;
    for (const auto& d : devices::list_devices(*snapshot))
        if (d.device_type == devices::DeviceType::Output) names.push_back(d.name);
    return names;
}

// Opens a system capture on the default output and lets it go: proves a capture can run.
Result<std::string> start_system_capture() {
    logging::info(kModule, "Starting system audio capture (Linux)");
    // Every cause gets the same prefix, so messages nest, as in "Failed to start system audio
    // capture: Failed to get default output device: no default sink".
    auto fail = [](const std::string& cause) {
        return error(fmt::format("Failed to start system audio capture: {}", cause));
    };
    auto snapshot = platform::pulse::SharedContext::instance().snapshot();
    if (!snapshot)
        return fail(fmt::format("Failed to get default output device: {}", snapshot.error()));
    auto output = devices::default_output(*snapshot);
    if (!output) return fail("Failed to get default output device: no default sink");
    // State and stream are both locals, so they go out of scope when the function returns; success
    // shows only that create_with_backend succeeded.
    auto state = RecordingState::create();
    state->start_recording();
    auto stream =
        AudioStream::create_with_backend(std::make_shared<const devices::AudioDevice>(*output),
                                         state, DeviceType::System, AudioCaptureBackend::CoreAudio);
    if (!stream) return fail(stream.error());
    logging::info(kModule, "System audio capture started successfully");
    return std::string("System audio capture started successfully");
}

Result<Ordered> active_output() {
    auto fail = [](const std::string& cause) {
        return error(fmt::format("Failed to get audio output info: {}", cause));
    };
    auto snapshot = platform::pulse::SharedContext::instance().snapshot();
    if (!snapshot) return fail(snapshot.error());
    auto output = devices::default_output(*snapshot);
    if (!output) return fail("No default output device found");
    // find_sink may return null, and sample_rate is then JSON null instead of a number.
    const auto* sink = snapshot->find_sink(output->server_name);
    const std::string name = lower(output->name);
    // Substring matches on the lowercased name: "JBL Flip 5" becomes "jbl flip 5", which contains
    // "jbl", so it counts as Bluetooth.
    const bool bluetooth = contains_any(name, {"airpods", "bluetooth", "wireless", "wh-", "beats",
                                               "bose", "jabra", "jbl", "anker"});
    // Speaker words are checked first, so a name holding both "display" and "headphone" is a
    // Speaker. A name matching neither group is "Unknown".
    const char* type = contains_any(name, {"speaker", "display"})              ? "Speaker"
                       : contains_any(name, {"headphone", "airpod", "earbud"}) ? "Headphones"
                                                                               : "Unknown";
    Ordered rate = sink ? Ordered(sink->spec.rate) : Ordered(nullptr);
    logging::debug(kModule, "Active output device: {} (Bluetooth: {}, Type: {}, Rate: {} Hz)",
                   output->name, bluetooth, type, rate.dump());
    return Ordered{{"device_name", output->name},
                   {"is_bluetooth", bluetooth},
                   {"sample_rate", rate},
                   {"device_type", type}};
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    register_audio_file_commands(table);
    register_meeting_detection_commands(table);
    register_system_audio_commands(table);
    register_recording_preferences_commands(table);
    table.add_async("get_audio_devices", {}, []() -> runtime::Task<Result<Ordered>> {
        auto job = [] { return audio_devices(); };
        co_return co_await runtime::spawn_blocking(std::move(job));
    });

    // level_monitor::start receives the app handle and the moved name list; the command itself
    // returns nullptr.
    table.add_sync("start_audio_level_monitoring", {"deviceNames", "app"},
                   [](std::vector<std::string> names, ipc::AppHandle app) {
                       level_monitor::start(app, std::move(names));
                       return nullptr;
                   });
    table.add_sync("stop_audio_level_monitoring", {}, [] {
        level_monitor::stop();
        return nullptr;
    });
    table.add_sync("is_audio_level_monitoring", {}, [] { return level_monitor::is_monitoring(); });

    // One record per entry of kAllBackends, with its id, display name and description.
    table.add_sync("get_audio_backend_info", {}, [] {
        Ordered list = Ordered::array();
        for (auto backend : capture::kAllBackends)
            list.push_back({{"id", capture::backend_id(backend)},
                            {"name", capture::backend_display_name(backend)},
                            {"description", capture::backend_description(backend)}});
        return list;
    });
    // Text that backend_from_string rejects returns an error naming it, and the current backend is
    // left unchanged.
    table.add_sync("set_audio_backend", {"backend"}, [](std::string text) -> Result<void> {
        auto backend = capture::backend_from_string(text);
        if (!backend) return error(fmt::format("Invalid backend: {}", text));
        logging::info(kModule, "Setting audio backend to: {}", capture::backend_log_name(*backend));
        capture::backend_config::set(*backend);
        return {};
    });
    // Reports the id form, the same strings that get_available_audio_backends lists.
    table.add_sync("get_current_audio_backend", {},
                   [] { return std::string(capture::backend_id(capture::backend_config::get())); });
    table.add_sync("get_available_audio_backends", {}, [] {
        std::vector<std::string> ids;
        for (auto backend : capture::kAllBackends) ids.emplace_back(capture::backend_id(backend));
        return ids;
    });

    table.add_async("list_system_audio_devices_command", {},
                    []() -> runtime::Task<Result<std::vector<std::string>>> {
                        auto job = [] { return system_devices(); };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("start_system_audio_capture_command", {},
                    []() -> runtime::Task<Result<std::string>> {
                        auto job = [] { return start_system_capture(); };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("get_active_audio_output", {}, []() -> runtime::Task<Result<Ordered>> {
        auto job = [] { return active_output(); };
        co_return co_await runtime::spawn_blocking(std::move(job));
    });
}

}  // namespace audio
