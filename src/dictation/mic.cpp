#include "dictation/mic.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "dictation/platform.h"
#include "dictation/proto.h"
#include "dictation/session.h"
#include "logging/log.h"

namespace dictation::session {
namespace {

constexpr std::string_view kModule = "dictation";
constexpr auto kPoll = std::chrono::milliseconds(30);
constexpr auto kStartLimit = std::chrono::seconds(5);

struct MicHandle {
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::thread thread;
};

std::mutex g_mic_mutex;
std::optional<MicHandle> g_mic;  // guarded by g_mic_mutex

using Ready = std::promise<Result<void>>;

void send_frames(const WsSender& tx, std::vector<std::vector<std::uint8_t>> frames) {
    for (auto& frame : frames) {
        WsCmd cmd;
        cmd.kind = WsCmd::Kind::Audio;
        cmd.audio = std::move(frame);
        (void)tx.send(std::move(cmd));
    }
}

void mic_thread_main(std::optional<std::string> device, WsSender tx,
                     std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<Ready> ready,
                     std::function<void(std::string_view)> on_failure) {
    pthread_setname_np(pthread_self(), "dictation-mic");
    auto chunker = std::make_shared<std::mutex>();
    auto state = std::make_shared<proto::Pcm16Chunker>();
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto rate = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto channels = std::make_shared<std::atomic<std::uint32_t>>(0);
    MicCallbacks callbacks;
    // Runs on the stream's delivery thread: convert, cut and hand on.
    callbacks.on_block = [chunker, state, tx, rate, channels](std::span<const float> block) {
        auto bytes = proto::convert_block(block, *rate, *channels);
        if (bytes.empty()) return;
        std::vector<std::vector<std::uint8_t>> frames;
        {
            std::lock_guard lock(*chunker);
            frames = state->push(bytes);
        }
        send_frames(tx, std::move(frames));
    };
    callbacks.on_error = [failed, stop_flag, on_failure](std::string_view text) {
        logging::error(kModule, "[dictation] mic stream error: {}", text);
        if (!failed->exchange(true) && !stop_flag->load(std::memory_order_acquire) && on_failure)
            on_failure(text);
    };
    auto stream = mic_source()->open(device, std::move(callbacks));
    if (!stream) {
        ready->set_value(error(std::move(stream.error())));
        return;
    }
    // The block callback reads these only after the stream delivered its first block, and
    // the stream's format is fixed once it opened.
    *rate = (*stream)->rate();
    *channels = (*stream)->channels();
    ready->set_value(Result<void>{});
    logging::info(kModule, "[dictation] mic streaming — device={:?} rate={} ch={} fmt={}",
                  (*stream)->device_name(), (*stream)->rate(), (*stream)->channels(),
                  (*stream)->format_name());
    while (!stop_flag->load(std::memory_order_acquire)) std::this_thread::sleep_for(kPoll);
    stream->reset();
    std::optional<std::vector<std::uint8_t>> rest;
    {
        std::lock_guard lock(*chunker);
        rest = state->flush();
    }
    if (rest) {
        std::vector<std::vector<std::uint8_t>> last;
        last.push_back(std::move(*rest));
        send_frames(tx, std::move(last));
    }
}

}  // namespace

Result<void> start_mic(const std::optional<std::string>& device, WsSender tx,
                       std::function<void(std::string_view)> on_failure) {
    stop_mic();
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto ready = std::make_shared<Ready>();
    auto answer = ready->get_future();
    std::thread thread;
    try {
        thread = std::thread(mic_thread_main, device, std::move(tx), stop_flag, ready,
                             std::move(on_failure));
    } catch (const std::system_error& e) {
        return error(fmt::format("failed to spawn mic thread: {}", e.what()));
    }
    ready.reset();
    if (answer.wait_for(kStartLimit) != std::future_status::ready) {
        stop_flag->store(true, std::memory_order_release);
        thread.detach();
        return error(std::string("mic stream did not start within 5s"));
    }
    Result<void> started;
    try {
        started = answer.get();
    } catch (const std::future_error&) {
        started = error(std::string("mic stream did not start within 5s"));
    }
    if (!started) {
        thread.join();
        return started;
    }
    std::lock_guard lock(g_mic_mutex);
    g_mic = MicHandle{std::move(stop_flag), std::move(thread)};
    return {};
}

void stop_mic() {
    std::optional<MicHandle> handle;
    {
        std::lock_guard lock(g_mic_mutex);
        handle = std::exchange(g_mic, std::nullopt);
    }
    if (!handle) return;
    handle->stop_flag->store(true, std::memory_order_release);
    if (handle->thread.joinable()) {
        if (handle->thread.get_id() == std::this_thread::get_id()) {
            handle->thread.detach();
        } else {
            handle->thread.join();
        }
    }
}

}  // namespace dictation::session
