#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A loopback WebSocket peer for the cloud stream's tests: records each connection's target and
// the audio and text it receives, sends turns, closes with chosen codes, refuses the upgrade,
// stalls the handshake or stops reading. Optionally over TLS. Tests only.
// Thread-safety: every member from any thread; the peer runs on its own thread.
namespace cloud_streaming::testing {

enum class Behaviour { Accept, Refuse, Stall };

struct PeerConnection {
    std::string target;
    std::vector<std::uint8_t> audio;  // binary payloads in order
    std::vector<std::size_t> frame_sizes;
    std::vector<std::string> texts;  // text messages received
    bool closed_by_client = false;   // a close frame arrived
};

class FakePeer {
public:
    // TLS when both files are given (PEM certificate chain and key).
    explicit FakePeer(std::string cert_file = {}, std::string key_file = {});
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>" (or wss:// with `host`).
    std::string base_url(const std::string& host = "127.0.0.1") const;

    void set_behaviour(Behaviour behaviour, int refuse_status = 401);
    // Sends a text message on the newest open connection.
    void send_text(const std::string& text);
    // Closes the newest open connection with `code` (no code at all when empty).
    void close(std::optional<std::uint16_t> code);
    // Holds each upgrade's answer back this long (a slow handshake).
    void set_upgrade_delay(std::chrono::milliseconds delay);
    void pause_reading(bool paused);

    std::vector<PeerConnection> connections() const;
    std::size_t connection_count() const;
    std::size_t accepted_count() const;  // TCP connections, upgraded or not
    std::vector<std::uint8_t> all_audio() const;
    std::size_t audio_bytes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace cloud_streaming::testing
