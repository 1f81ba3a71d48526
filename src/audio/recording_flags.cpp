#include "audio/recording_flags.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace audio::recording_flags {
namespace {
std::atomic<bool> g_is_recording{false};
std::mutex g_stopping_mutex;
std::vector<std::string> g_stopping;  // guarded by g_stopping_mutex
}  // namespace

bool is_recording() {
    return g_is_recording.load();
}

void set_recording(bool recording) {
    g_is_recording.store(recording, std::memory_order_release);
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

}  // namespace audio::recording_flags
