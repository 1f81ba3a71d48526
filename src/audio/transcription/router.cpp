#include "audio/transcription/router.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "ipc/command_table.h"
#include "logging/log.h"

namespace audio::transcription::router {
namespace {

constexpr std::string_view kModule = "audio::transcription::router";

std::atomic<std::uint8_t> g_mode{static_cast<std::uint8_t>(TranscriptionMode::Local)};

bool read_suppress_env() {
    const char* raw = std::getenv("MURNAVEL_SUPPRESS_WHISPER");
    const bool on = suppress_value_is_on(raw ? std::optional<std::string_view>(raw) : std::nullopt);
    if (on) {
        logging::warn(kModule,
                      "🚫 MURNAVEL_SUPPRESS_WHISPER is SET — local Whisper is KILLED. Cloud-only "
                      "mode.");
    }
    return on;
}

}  // namespace

bool suppress_value_is_on(std::optional<std::string_view> value) {
    if (!value) return false;
    if (*value == "1") return true;
    if (value->size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = (*value)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "true"[i]) return false;
    }
    return true;
}

std::string_view mode_name(TranscriptionMode mode) {
    return mode == TranscriptionMode::Cloud ? "Cloud" : "Local";
}

void set_mode(TranscriptionMode mode) {
    g_mode.store(static_cast<std::uint8_t>(mode));
    logging::info(kModule, "🎙️ Transcription mode set to: {}", mode_name(mode));
}

TranscriptionMode mode() {
    return static_cast<TranscriptionMode>(g_mode.load());
}

bool suppress_whisper_env() {
    static const bool suppress = read_suppress_env();
    return suppress;
}

bool is_cloud_route() {
    return mode() == TranscriptionMode::Cloud || suppress_whisper_env();
}

void register_commands(ipc::CommandTable& table) {
    table.add_sync("get_cloud_transcription_flag", {}, [] { return is_cloud_route(); });
    table.add_sync("set_cloud_transcription_flag", {"active"}, [](bool active) {
        set_mode(active ? TranscriptionMode::Cloud : TranscriptionMode::Local);
        return nullptr;
    });
}

}  // namespace audio::transcription::router
