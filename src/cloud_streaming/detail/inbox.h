#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "cloud_streaming/ws_client.h"
#include "net/inbox_core.h"

// The queues of one session task. Include only in this module's .cpp files: it pulls in Asio.
namespace cloud_streaming::detail {

using Block = std::vector<float>;
using Clock = std::chrono::steady_clock;

// Everything that reaches one session task: audio blocks, the stop signal, the messages of the
// current connection and the end of a reconnect attempt (poke()). The task sleeps while there
// is nothing to do; every arrival wakes it. Owned by shared pointer (the session and its task).
// Thread-safety: senders on any thread; the task side on the network thread only.
class Inbox : public net::InboxCore {
public:
    Inbox() : InboxCore(network_context()) {}

    // Audio (the queue is unbounded). False once the task has ended.
    bool send_audio(Block block) {
        std::lock_guard lock(mutex());
        if (!receiver_alive_locked()) return false;
        m_audio.push_back(std::move(block));
        wake_locked();
        return true;
    }
    // Copies `samples` into a block the task has finished with (warm memory, no page faults on
    // the pipeline's path) and queues it.
    bool send_copy(std::span<const float> samples) {
        Block block;
        {
            std::lock_guard lock(mutex());
            if (!receiver_alive_locked()) return false;
            if (!m_spare.empty()) {
                block = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        block.assign(samples.begin(), samples.end());
        return send_audio(std::move(block));
    }
    // Hands a sent block back for reuse; a few are kept.
    void recycle(Block block) {
        std::lock_guard lock(mutex());
        if (m_spare.size() < kSpareBlocks) m_spare.push_back(std::move(block));
    }
    void signal_stop() {
        std::lock_guard lock(mutex());
        m_stop = true;
        wake_locked();
    }
    void push_incoming(std::uint64_t connection, Incoming incoming) {
        std::lock_guard lock(mutex());
        if (connection != m_connection) return;
        m_incoming.push_back(std::move(incoming));
        wake_locked();
    }

    // Task side (network thread only).
    void begin_connection(std::uint64_t connection) {
        std::lock_guard lock(mutex());
        m_connection = connection;
        m_incoming.clear();
    }
    bool stopped() {
        std::lock_guard lock(mutex());
        return m_stop;
    }
    struct Next {
        enum Kind { Nothing, Message, Audio, Stop, AudioClosed } kind = Nothing;
        Incoming incoming;
        Block block;
    };
    // What the pump does next: messages, then audio, then the stop or the closed queue. Nothing
    // leaves the task armed for sleep(); a timed wait calls arm() itself.
    Next take() {
        std::lock_guard lock(mutex());
        Next next;
        if (!m_incoming.empty()) {
            next.kind = Next::Message;
            next.incoming = std::move(m_incoming.front());
            m_incoming.pop_front();
        } else if (!m_audio.empty()) {
            next.kind = Next::Audio;
            next.block = std::move(m_audio.front());
            m_audio.pop_front();
        } else if (m_stop) {
            next.kind = Next::Stop;
        } else if (senders_gone_locked()) {
            next.kind = Next::AudioClosed;
        } else {
            arm_locked();
        }
        return next;
    }
    // Ends the task's side: queued audio is discarded; answers its sample count.
    std::size_t close_receiver() {
        std::lock_guard lock(mutex());
        close_receiver_locked();
        std::size_t samples = 0;
        for (const auto& block : m_audio) samples += block.size();
        m_audio.clear();
        m_incoming.clear();
        m_spare.clear();
        return samples;
    }

private:
    static constexpr std::size_t kSpareBlocks = 4;

    std::deque<Block> m_audio;        // guarded by mutex()
    std::deque<Incoming> m_incoming;  // guarded by mutex()
    std::vector<Block> m_spare;       // guarded by mutex()
    bool m_stop = false;              // guarded by mutex()
    std::uint64_t m_connection = 0;   // guarded by mutex()
};

// The sending end of the audio queue; the queue closes when the last one goes.
class AudioSender {
public:
    explicit AudioSender(std::shared_ptr<Inbox> inbox) : m_inbox(std::move(inbox)) {
        m_inbox->add_sender();
    }
    AudioSender(const AudioSender& other) : AudioSender(other.m_inbox) {}
    AudioSender(AudioSender&& other) noexcept = default;
    AudioSender& operator=(AudioSender&&) = delete;
    ~AudioSender() {
        if (m_inbox) m_inbox->drop_sender();
    }
    bool send(Block block) const { return m_inbox->send_audio(std::move(block)); }
    bool send_copy(std::span<const float> samples) const { return m_inbox->send_copy(samples); }

private:
    std::shared_ptr<Inbox> m_inbox;
};

// The stop signal; dropping it unsent stops the task too (the queue is closed).
class StopSender {
public:
    explicit StopSender(std::shared_ptr<Inbox> inbox) : m_inbox(std::move(inbox)) {}
    StopSender(StopSender&& other) noexcept = default;
    StopSender& operator=(StopSender&&) = delete;
    ~StopSender() {
        if (m_inbox) m_inbox->signal_stop();
    }
    void send() const { m_inbox->signal_stop(); }

private:
    std::shared_ptr<Inbox> m_inbox;
};

}  // namespace cloud_streaming::detail
