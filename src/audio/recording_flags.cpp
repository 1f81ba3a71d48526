#include "audio/recording_flags.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "audio/detail/recording_flags_state.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"

namespace audio::recording_flags {
namespace {

constexpr std::string_view kModule = "recording_commands";

detail::RecordingFlagsState& state() {
    return detail::recording_flags_state();
}

}  // namespace

bool is_recording() {
    return state().is_recording.load();
}

void set_recording(bool recording) {
    state().is_recording.store(recording);
}

bool is_paused() {
    return state().is_paused.load();
}

void set_paused(bool paused) {
    state().is_paused.store(paused);
}

bool is_audio_capture_active() {
    return state().capture_active.load();
}

void release_audio_capture() {
    state().capture_active.store(false);
}

std::optional<std::string> current_meeting_id() {
    auto& s = state();
    std::shared_lock lock(s.meeting_mutex);
    return s.meeting_id;
}

void set_current_meeting_id(std::optional<std::string> meeting_id) {
    auto& s = state();
    std::unique_lock lock(s.meeting_mutex);
    s.meeting_id = std::move(meeting_id);
}

std::pair<bool, std::optional<std::string>> clear_if_owned(std::string_view meeting_id) {
    auto& s = state();
    std::unique_lock lock(s.meeting_mutex);
    if (s.meeting_id != meeting_id) return {false, s.meeting_id};
    auto found = std::exchange(s.meeting_id, std::nullopt);
    s.is_recording.store(false);
    s.is_paused.store(false);
    return {true, std::move(found)};
}

Result<std::string> require_meeting_id_for_active_recording() {
    auto id = current_meeting_id();
    if (!id) {
        logging::error(kModule,
                       "🚨 INVARIANT VIOLATION: IS_RECORDING=true but CURRENT_MEETING_ID=None");
        return error("Recording state corrupted: no meeting_id despite active recording");
    }
    return *id;
}

void cleanup_corrupted_state() {
    auto& s = state();
    s.is_recording.store(false);
    s.capture_active.store(false);
    s.is_paused.store(false);
    set_current_meeting_id(std::nullopt);
}

bool is_meeting_stopping(std::string_view meeting_id) {
    auto& s = state();
    std::lock_guard lock(s.stopping_mutex);
    return std::find(s.stopping.begin(), s.stopping.end(), meeting_id) != s.stopping.end();
}

StopClaim::StopClaim(std::string meeting_id) : m_meeting_id(std::move(meeting_id)) {
    auto& s = state();
    std::lock_guard lock(s.stopping_mutex);
    s.stopping.push_back(m_meeting_id);
}

StopClaim::~StopClaim() {
    auto& s = state();
    std::lock_guard lock(s.stopping_mutex);
    std::erase(s.stopping, m_meeting_id);
}

CaptureClaimGuard::CaptureClaimGuard(CaptureClaimGuard&& other) noexcept
    : m_active(std::exchange(other.m_active, false)), m_committed(other.m_committed) {}

CaptureClaimGuard::~CaptureClaimGuard() {
    auto& s = state();
    if (!m_active) return;
    if (!m_committed) {
        logging::info(kModule, "🧹 Releasing IS_AUDIO_CAPTURE_ACTIVE claim after failed start");
        local_ai::set_local_recording(false);
        s.capture_active.store(false);
    }
    s.starts_in_progress.fetch_sub(1);
}

void CaptureClaimGuard::commit() {
    m_committed = true;
}

ClaimAttempt claim_audio_capture() {
    auto& s = state();
    std::lock_guard lock(s.claim_mutex);
    ClaimAttempt attempt;
    if (s.capture_active.load() && !s.is_recording.load() && s.starts_in_progress.load() == 0) {
        logging::warn(kModule,
                      "🩹 Stuck audio-capture claim with no active recording — self-healing "
                      "before start");
        cleanup_corrupted_state();
        attempt.healed = true;
    }
    bool expected = false;
    if (!s.capture_active.compare_exchange_strong(expected, true)) {
        logging::info(kModule,
                      "🔍 IS_AUDIO_CAPTURE_ACTIVE already claimed - rejecting concurrent start");
        return attempt;
    }
    logging::info(kModule, "🔍 IS_AUDIO_CAPTURE_ACTIVE claimed atomically");
    s.starts_in_progress.fetch_add(1);
    attempt.guard.emplace(CaptureClaimGuard());
    return attempt;
}

bool start_in_progress() {
    return state().starts_in_progress.load() > 0;
}

bool register_transcript_listener_once() {
    bool expected = false;
    return state().listener_registered.compare_exchange_strong(expected, true);
}

}  // namespace audio::recording_flags
