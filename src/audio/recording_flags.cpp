#include "audio/recording_flags.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "local_ai/local_ai.h"
#include "logging/log.h"

namespace audio::recording_flags {
namespace {

constexpr std::string_view kModule = "recording_commands";

std::atomic<bool> g_is_recording{false};
std::atomic<bool> g_is_paused{false};
std::atomic<bool> g_capture_active{false};
std::atomic<int> g_starts_in_progress{0};
std::atomic<bool> g_listener_registered{false};

std::shared_mutex g_meeting_mutex;
std::optional<std::string> g_meeting_id;  // guarded by g_meeting_mutex

std::mutex g_stopping_mutex;
std::vector<std::string> g_stopping;  // guarded by g_stopping_mutex

// Serialises the self-heal test with the claim, so a start that has just claimed is always
// seen as in progress by the next one.
std::mutex g_claim_mutex;

}  // namespace

bool is_recording() {
    return g_is_recording.load();
}

void set_recording(bool recording) {
    g_is_recording.store(recording);
}

bool is_paused() {
    return g_is_paused.load();
}

void set_paused(bool paused) {
    g_is_paused.store(paused);
}

bool is_audio_capture_active() {
    return g_capture_active.load();
}

void release_audio_capture() {
    g_capture_active.store(false);
}

std::optional<std::string> current_meeting_id() {
    std::shared_lock lock(g_meeting_mutex);
    return g_meeting_id;
}

void set_current_meeting_id(std::optional<std::string> meeting_id) {
    std::unique_lock lock(g_meeting_mutex);
    g_meeting_id = std::move(meeting_id);
}

std::pair<bool, std::optional<std::string>> clear_if_owned(std::string_view meeting_id) {
    std::unique_lock lock(g_meeting_mutex);
    if (g_meeting_id != meeting_id) return {false, g_meeting_id};
    auto found = std::exchange(g_meeting_id, std::nullopt);
    g_is_recording.store(false);
    g_is_paused.store(false);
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
    g_is_recording.store(false);
    g_capture_active.store(false);
    g_is_paused.store(false);
    set_current_meeting_id(std::nullopt);
}

bool is_meeting_stopping(std::string_view meeting_id) {
    std::lock_guard lock(g_stopping_mutex);
    return std::find(g_stopping.begin(), g_stopping.end(), meeting_id) != g_stopping.end();
}

StopClaim::StopClaim(std::string meeting_id) : m_meeting_id(std::move(meeting_id)) {
    std::lock_guard lock(g_stopping_mutex);
    g_stopping.push_back(m_meeting_id);
}

StopClaim::~StopClaim() {
    std::lock_guard lock(g_stopping_mutex);
    std::erase(g_stopping, m_meeting_id);
}

CaptureClaimGuard::CaptureClaimGuard(CaptureClaimGuard&& other) noexcept
    : m_active(std::exchange(other.m_active, false)), m_committed(other.m_committed) {}

CaptureClaimGuard::~CaptureClaimGuard() {
    if (!m_active) return;
    if (!m_committed) {
        logging::info(kModule, "🧹 Releasing IS_AUDIO_CAPTURE_ACTIVE claim after failed start");
        local_ai::set_local_recording(false);
        g_capture_active.store(false);
    }
    g_starts_in_progress.fetch_sub(1);
}

void CaptureClaimGuard::commit() {
    m_committed = true;
}

ClaimAttempt claim_audio_capture() {
    std::lock_guard lock(g_claim_mutex);
    ClaimAttempt attempt;
    if (g_capture_active.load() && !g_is_recording.load() && g_starts_in_progress.load() == 0) {
        logging::warn(kModule,
                      "🩹 Stuck audio-capture claim with no active recording — self-healing "
                      "before start");
        cleanup_corrupted_state();
        attempt.healed = true;
    }
    bool expected = false;
    if (!g_capture_active.compare_exchange_strong(expected, true)) {
        logging::info(kModule,
                      "🔍 IS_AUDIO_CAPTURE_ACTIVE already claimed - rejecting concurrent start");
        return attempt;
    }
    logging::info(kModule, "🔍 IS_AUDIO_CAPTURE_ACTIVE claimed atomically");
    g_starts_in_progress.fetch_add(1);
    attempt.guard.emplace(CaptureClaimGuard());
    return attempt;
}

bool start_in_progress() {
    return g_starts_in_progress.load() > 0;
}

bool register_transcript_listener_once() {
    bool expected = false;
    return g_listener_registered.compare_exchange_strong(expected, true);
}

}  // namespace audio::recording_flags
