#include "local_ai/local_ai.h"

#include <atomic>
#include <mutex>

#include "logging/log.h"
#include "runtime/runtime.h"

namespace local_ai {
namespace {

constexpr std::string_view kModule = "local_ai";

// Until the interface reports the route, the cloud route counts as active: local loads are
// refused rather than started by default.
std::atomic<bool> g_cloud_route_active{true};
std::atomic<bool> g_local_recording{false};

std::mutex g_unloader_mutex;
std::function<runtime::Task<void>()> g_unloader;  // guarded by g_unloader_mutex

// Keeps the unloader (and so a capturing coroutine lambda) alive while its task runs.
runtime::Task<void> run_unloader(std::function<runtime::Task<void>()> unloader) {
    co_await unloader();
}

}  // namespace

const runtime::TaskLocal<Job>& job_marker() {
    static const runtime::TaskLocal<Job> marker;
    return marker;
}

Result<void> require(bool llm, std::string_view what) {
    const Job* job = job_marker().get();
    const bool cloud = g_cloud_route_active.load(std::memory_order_relaxed);
    const bool recording = g_local_recording.load(std::memory_order_relaxed);
    const bool refused =
        job ? (llm && *job == Job::Speech && cloud) : (cloud && (llm || !recording));
    if (!refused) return {};
    logging::warn(kModule, "Local AI blocked: {} refused to load (cloud route active)", what);
    return error(fmt::format("Local AI blocked: {} is off while the cloud route is active", what));
}

void set_cloud_route_active(bool active) {
    const bool old = g_cloud_route_active.exchange(active, std::memory_order_relaxed);
    if (old == active) return;
    logging::info(kModule, "Local AI policy: cloud route active = {}", active ? "true" : "false");
    if (!active) return;
    std::function<runtime::Task<void>()> unloader;
    {
        std::lock_guard lock(g_unloader_mutex);
        unloader = g_unloader;
    }
    if (unloader) runtime::spawn(run_unloader(std::move(unloader)));
}

void set_local_recording(bool active) {
    g_local_recording.store(active, std::memory_order_relaxed);
}
bool cloud_route_active() {
    return g_cloud_route_active.load(std::memory_order_relaxed);
}
bool local_recording() {
    return g_local_recording.load(std::memory_order_relaxed);
}

void set_llm_unloader(std::function<runtime::Task<void>()> unloader) {
    std::lock_guard lock(g_unloader_mutex);
    g_unloader = std::move(unloader);
}

void reset_for_tests() {
    g_cloud_route_active.store(true, std::memory_order_relaxed);
    g_local_recording.store(false, std::memory_order_relaxed);
    set_llm_unloader({});
}

}  // namespace local_ai
