#include "cloud_streaming/session.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/recording_flags.h"
#include "audio/transcription/router.h"
#include "cloud_streaming/cloud_streaming_commands.h"
#include "cloud_streaming/tests/fake_peer.h"
#include "cloud_streaming/tests/test_certificates.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"

namespace cs = cloud_streaming;
namespace router = audio::transcription::router;
using cs::testing::Behaviour;
using cs::testing::FakePeer;
using namespace std::chrono_literals;
using testing_support::eventually;

namespace {

constexpr std::string_view kMarker = "SECRETMARK";
constexpr std::string_view kTimedOut =
    "WebSocket connect timed out after 10s — check if backend supports WS upgrades";

std::filesystem::path log_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    fmt::format("cloud-streaming-test-{}", ::getpid());
        std::filesystem::create_directories(path);
        if (!logging::init_file(path)) ADD_FAILURE() << "no log file";
        return path;
    }();
    return folder;
}

// The log folder goes with the test process (the logger keeps its file open; Linux allows it).
class RemoveLogFolder : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(log_folder(), ec);
    }
};
[[maybe_unused]] auto* const g_remove_log_folder =
    ::testing::AddGlobalTestEnvironment(new RemoveLogFolder());

std::string read_log() {
    std::ifstream in(log_folder() / "murnavel.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<float> block_of(std::size_t samples, float seed) {
    std::vector<float> block(samples);
    for (std::size_t i = 0; i < samples; ++i)
        block[i] = std::sin(seed + static_cast<float>(i) * 0.01f) * 0.8f;
    return block;
}

std::string turn_json(const std::string& text, double start_ms, double end_ms,
                      const std::string& speaker = "A") {
    return nlohmann::json{{"type", "Turn"},
                          {"transcript", text},
                          {"end_of_turn", true},
                          {"turn_is_formatted", true},
                          {"words", {{{"start", start_ms}, {"end", end_ms}}}},
                          {"speaker_label", speaker}}
        .dump();
}

struct TimedEvent {
    std::string name;
    nlohmann::json payload;
    std::chrono::steady_clock::time_point at;
};

class CloudSession : public ::testing::Test {
protected:
    void SetUp() override {
        log_folder();
        m_log_start = read_log().size();
        // A loopback handshake can take over a second on a loaded machine.
        cs::set_timings({2000ms, 20ms, 2000ms});
        cs::register_commands(harness.table);
        for (const char* name : {"transcript-update", "cloud-transcription-reconnecting",
                                 "cloud-transcription-restored", "cloud-transcription-failed"}) {
            harness.events.listen(name, [this](const ipc::Event& event) {
                std::lock_guard lock(m_mutex);
                m_events.push_back({event.name, *event.payload, std::chrono::steady_clock::now()});
            });
        }
        router::set_mode(router::TranscriptionMode::Cloud);
        audio::recording_flags::set_recording(true);
    }

    void TearDown() override {
        runtime::block_on(cs::stop());
        EXPECT_TRUE(eventually([] { return cs::running_session_tasks() == 0; }));
        EXPECT_FALSE(cs::is_active());
        audio::recording_flags::set_recording(false);
        router::set_mode(router::TranscriptionMode::Local);
        for (const auto& event : events())
            EXPECT_EQ(event.payload.dump().find(kMarker), std::string::npos);
        auto log = read_log().substr(m_log_start);
        EXPECT_EQ(log.find(kMarker), std::string::npos) << log;
    }

    nlohmann::json config(const std::string& base) const {
        return {{"url", base + "/api/v1/meetings/m1/transcribe/stream"},
                {"api_key", fmt::format("key-{}+/=", kMarker)},
                {"jwt", fmt::format("jwt.{}", kMarker)},
                {"meeting_id", "m1"},
                {"language", "en"},
                {"source_sample_rate", 48000}};
    }

    testing_support::CommandReply start(const std::string& base) {
        auto reply = harness.call("start_cloud_streaming", {{"config", config(base)}});
        EXPECT_EQ(reply.value.dump().find(kMarker), std::string::npos);
        return reply;
    }

    std::vector<TimedEvent> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<TimedEvent> events(const std::string& name) {
        std::vector<TimedEvent> out;
        for (auto& event : events())
            if (event.name == name) out.push_back(event);
        return out;
    }
    bool wait_for(const std::string& name, std::size_t count = 1) {
        return eventually([&] { return events(name).size() >= count; });
    }

    // Pushes `block` and remembers its converted bytes.
    void push(const std::vector<float>& block) {
        auto bytes = cs::resample_and_to_pcm16(block, 48000, 16000);
        m_expected.insert(m_expected.end(), bytes.begin(), bytes.end());
        cs::push_if_active(block);
    }
    std::size_t whole_frames_pushed() const {
        return m_expected.size() / cs::kFrameBytes * cs::kFrameBytes;
    }

    testing_support::CommandHarness harness;
    std::vector<std::uint8_t> m_expected;

private:
    std::size_t m_log_start = 0;
    std::mutex m_mutex;
    std::vector<TimedEvent> m_events;
};

TEST_F(CloudSession, StreamsFramesAndTurnsIntoTranscriptUpdates) {
    FakePeer peer;
    auto reply = start(peer.base_url());
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(cs::is_active());
    EXPECT_EQ(harness.call("is_cloud_streaming_active").value, true);
    // The client may read the upgrade's answer before the peer has recorded the connection.
    ASSERT_TRUE(eventually([&] { return peer.connection_count() > 0; }));
    ASSERT_EQ(peer.connection_count(), 1u);
    EXPECT_EQ(peer.connections()[0].target,
              fmt::format("/api/v1/meetings/m1/transcribe/stream?x-api-key=key-{}%2B%2F%3D&"
                          "authorization=Bearer%20jwt.{}&sample_rate=16000&language=en&"
                          "speaker_labels=true",
                          kMarker, kMarker));

    push(block_of(28800, 0.0f));
    push(block_of(28800, 1.0f));
    ASSERT_TRUE(eventually([&] { return peer.all_audio().size() == 2 * 19200; }));
    auto connections = peer.connections();
    for (auto size : connections[0].frame_sizes) EXPECT_EQ(size, cs::kFrameBytes);
    EXPECT_EQ(peer.all_audio(), m_expected);

    peer.send_text(turn_json("Hello there", 1200, 2100, "A"));
    peer.send_text(
        R"({"type":"Turn","transcript":"partial","end_of_turn":false,"turn_is_formatted":false})");
    peer.send_text(R"({"transcript":"no type"})");
    peer.send_text(turn_json("Second", 3000, 3500, "UNKNOWN"));
    ASSERT_TRUE(wait_for("transcript-update", 2));
    auto updates = events("transcript-update");
    ASSERT_EQ(updates.size(), 2u);
    const auto& first = updates[0].payload;
    EXPECT_EQ(first["meeting_id"], "m1");
    EXPECT_EQ(first["text"], "Hello there");
    EXPECT_EQ(first["source"], "CloudStreaming");
    EXPECT_EQ(first["sequence_id"], 0);
    EXPECT_EQ(first["is_partial"], false);
    EXPECT_EQ(first["confidence"].dump(), "0.95");
    EXPECT_DOUBLE_EQ(first["audio_start_time"].get<double>(), 1.2);
    EXPECT_DOUBLE_EQ(first["chunk_start_time"].get<double>(), 1.2);
    EXPECT_DOUBLE_EQ(first["audio_end_time"].get<double>(), 2.1);
    EXPECT_NEAR(first["duration"].get<double>(), 0.9, 1e-9);
    EXPECT_EQ(first["speaker_id"], "A");
    EXPECT_EQ(first["timestamp"].get<std::string>().size(), 8u);
    EXPECT_FALSE(first.contains("word_timestamps"));
    EXPECT_EQ(updates[1].payload["sequence_id"], 1);
    EXPECT_TRUE(updates[1].payload["speaker_id"].is_null());

    EXPECT_TRUE(harness.call("stop_cloud_streaming").value.is_null());
    EXPECT_FALSE(cs::is_active());
    ASSERT_TRUE(eventually([&] { return peer.connections()[0].closed_by_client; }));
    EXPECT_EQ(peer.connections()[0].texts, std::vector<std::string>{R"({"type":"Terminate"})"});
    EXPECT_EQ(router::mode(), router::TranscriptionMode::Cloud);
}

TEST_F(CloudSession, LostConnectionIsRestoredAndNoAudioIsLost) {
    FakePeer peer;
    ASSERT_TRUE(start(peer.base_url()).ok);
    // 4000 samples give 2666 bytes: frames straddle blocks and connections.
    for (int i = 0; i < 5; ++i) push(block_of(4000, static_cast<float>(i)));
    ASSERT_TRUE(eventually([&] { return peer.all_audio().size() == whole_frames_pushed(); }));
    const auto frames_first = peer.all_audio().size() / cs::kFrameBytes;

    peer.close(1000);
    ASSERT_TRUE(wait_for("cloud-transcription-reconnecting"));
    for (int i = 5; i < 40; ++i) push(block_of(4000, static_cast<float>(i)));
    ASSERT_TRUE(wait_for("cloud-transcription-restored"));
    auto reconnecting = events("cloud-transcription-reconnecting");
    ASSERT_EQ(reconnecting.size(), 1u);
    EXPECT_EQ(reconnecting[0].payload,
              (nlohmann::json{{"meeting_id", "m1"}, {"attempt", 1}, {"max_attempts", 4}}));
    EXPECT_EQ(events("cloud-transcription-restored")[0].payload,
              (nlohmann::json{{"meeting_id", "m1"}}));
    for (int i = 40; i < 50; ++i) push(block_of(4000, static_cast<float>(i)));
    ASSERT_TRUE(eventually([&] { return peer.all_audio().size() == whole_frames_pushed(); }));
    ASSERT_EQ(peer.connection_count(), 2u);

    // The second connection's turn times count on from the frames of the first.
    peer.send_text(turn_json("after", 1200, 2100));
    ASSERT_TRUE(wait_for("transcript-update"));
    auto update = events("transcript-update")[0].payload;
    EXPECT_NEAR(update["audio_start_time"].get<double>(), 0.1 * frames_first + 1.2, 1e-9);
    EXPECT_NEAR(update["audio_end_time"].get<double>(), 0.1 * frames_first + 2.1, 1e-9);

    runtime::block_on(cs::stop());
    ASSERT_TRUE(eventually([&] { return peer.connections()[1].closed_by_client; }));
    auto received = peer.all_audio();
    ASSERT_EQ(received.size(), whole_frames_pushed());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), m_expected.begin()));
    EXPECT_TRUE(events("cloud-transcription-failed").empty());
}

TEST_F(CloudSession, RefusalsFailAtOnceAndReturnTheRouteToLocal) {
    struct Case {
        const char* name;
        bool refuse_reconnect;  // else the peer closes with 4401
        bool stopping;          // the recording's stop has begun
        const char* reason_part;
    } cases[] = {
        {"close 4401", false, false, "server closed connection (code 4401)"},
        {"reconnect refused 401", true, false, "HTTP status 401"},
        {"close 4401 while stopping", false, true, "server closed connection (code 4401)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router::set_mode(router::TranscriptionMode::Cloud);
        FakePeer peer;
        ASSERT_TRUE(start(peer.base_url()).ok);
        std::optional<audio::recording_flags::StopClaim> claim;
        if (c.stopping) claim.emplace("m1");
        auto before = events("cloud-transcription-failed").size();
        auto reconnects_before = events("cloud-transcription-reconnecting").size();
        if (c.refuse_reconnect) {
            peer.set_behaviour(Behaviour::Refuse, 401);
            peer.close(1000);
        } else {
            peer.close(4401);
        }
        ASSERT_TRUE(wait_for("cloud-transcription-failed", before + 1));
        auto failed = events("cloud-transcription-failed").back().payload;
        EXPECT_EQ(failed["meeting_id"], "m1");
        EXPECT_NE(failed["reason"].get<std::string>().find(c.reason_part), std::string::npos)
            << failed;
        EXPECT_EQ(events("cloud-transcription-reconnecting").size() - reconnects_before,
                  c.refuse_reconnect ? 1u : 0u);
        // The route goes back to local just after the failure is announced.
        if (c.stopping)
            EXPECT_EQ(router::mode(), router::TranscriptionMode::Cloud);
        else
            EXPECT_TRUE(
                eventually([] { return router::mode() == router::TranscriptionMode::Local; }));
        EXPECT_TRUE(eventually([] { return !cs::is_active(); }));
        runtime::block_on(cs::stop());
    }
}

TEST_F(CloudSession, FailedStartLeavesNothingBehind) {
    struct Case {
        Behaviour behaviour;
        int status;
        std::string expected;  // the whole error, or its start
    } cases[] = {
        {Behaviour::Refuse, 401,
         "opening cloud streaming WebSocket: upgrade refused with HTTP status 401"},
        {Behaviour::Refuse, 403,
         "opening cloud streaming WebSocket: upgrade refused with HTTP status 403"},
        {Behaviour::Refuse, 500,
         "opening cloud streaming WebSocket: upgrade refused with HTTP status 500"},
        {Behaviour::Stall, 0, std::string(kTimedOut)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        FakePeer peer;
        peer.set_behaviour(c.behaviour, c.status);
        cs::push_if_active(block_of(1000, 0.0f));
        auto reply = start(peer.base_url());
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.get<std::string>(), c.expected);
        EXPECT_FALSE(cs::is_active());
        EXPECT_EQ(cs::prebuffer_blocks(), 0u);
        EXPECT_FALSE(cs::connect_in_flight());
    }
    // Addresses refused before any connection.
    struct Refused {
        std::string base, expected;
    } refused[] = {
        {"ws://example.invalid",
         "opening cloud streaming WebSocket: plain ws is allowed only to loopback; use wss"},
        {"http://127.0.0.1:1",
         "building WS client request: the address must begin with ws:// or wss://"},
        {"ws://:80", "building WS client request: the address has no host"},
    };
    for (const auto& r : refused) {
        auto reply = start(r.base);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.get<std::string>(), r.expected);
        EXPECT_TRUE(cs::is_retryable_error(r.expected));
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(CloudSession, ExhaustedAttemptsFailWithTheLastCauseAndGrowingWaits) {
    FakePeer peer;
    ASSERT_TRUE(start(peer.base_url()).ok);
    peer.set_behaviour(Behaviour::Refuse, 500);
    peer.close(1000);
    ASSERT_TRUE(wait_for("cloud-transcription-failed"));
    auto all = events();
    ASSERT_EQ(all.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].name, "cloud-transcription-reconnecting");
        EXPECT_EQ(all[i].payload["attempt"], i + 1);
    }
    EXPECT_EQ(
        all[4].payload["reason"],
        "cloud reconnect attempts exhausted: opening cloud streaming WebSocket: upgrade refused "
        "with HTTP status 500");
    // Waits of 20, 40, 80 and 160 ms on the shrunk clock.
    for (int i = 1; i <= 4; ++i) {
        auto unit = 20ms * (1 << (i - 1));
        EXPECT_GE(all[i].at - all[i - 1].at, unit) << i;
    }
    EXPECT_EQ(router::mode(), router::TranscriptionMode::Local);
    EXPECT_EQ(peer.accepted_count(), 5u);
}

TEST_F(CloudSession, StopDuringBackoffOrAttemptEndsQuietly) {
    for (bool during_attempt : {false, true}) {
        SCOPED_TRACE(during_attempt ? "during an attempt" : "during a wait");
        cs::set_timings({during_attempt ? 5000ms : 300ms, during_attempt ? 10ms : 400ms, 2000ms});
        FakePeer peer;
        auto before = events().size();
        ASSERT_TRUE(start(peer.base_url()).ok);
        if (during_attempt) peer.set_behaviour(Behaviour::Stall);
        peer.close(1000);
        ASSERT_TRUE(wait_for("cloud-transcription-reconnecting", before + 1));
        if (during_attempt) {
            ASSERT_TRUE(eventually([&] { return peer.accepted_count() == 2; }));
        }
        EXPECT_TRUE(cs::is_active());
        runtime::block_on(cs::stop());
        EXPECT_FALSE(cs::is_active());
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(events().size(), before + 1);
        EXPECT_EQ(router::mode(), router::TranscriptionMode::Cloud);
        EXPECT_EQ(peer.connection_count(), 1u);
    }
}

TEST_F(CloudSession, StartWhileStreamingReplacesTheSession) {
    FakePeer peer;
    ASSERT_TRUE(start(peer.base_url()).ok);
    peer.send_text(turn_json("one", 0, 100));
    ASSERT_TRUE(wait_for("transcript-update"));
    ASSERT_TRUE(start(peer.base_url()).ok);
    ASSERT_TRUE(eventually([&] { return peer.connections()[0].closed_by_client; }));
    EXPECT_EQ(peer.connections()[0].texts, std::vector<std::string>{R"({"type":"Terminate"})"});
    // The old task has ended; the newer session stays.
    ASSERT_TRUE(eventually([] { return cs::running_session_tasks() == 1; }));
    EXPECT_TRUE(cs::is_active());
    push(block_of(9600, 0.0f));
    ASSERT_TRUE(eventually([&] { return peer.connections()[1].audio.size() == 6400; }));
    peer.send_text(turn_json("two", 0, 100));
    ASSERT_TRUE(wait_for("transcript-update", 2));
    EXPECT_EQ(events("transcript-update")[1].payload["sequence_id"], 0);
}

TEST_F(CloudSession, APeerThatStopsReadingHoldsNothingUpAndLosesNothing) {
    FakePeer peer;
    ASSERT_TRUE(start(peer.base_url()).ok);
    peer.pause_reading(true);
    for (int i = 0; i < 150; ++i) push(block_of(28800, static_cast<float>(i)));  // 2.9 MB
    peer.pause_reading(false);
    ASSERT_TRUE(eventually([&] { return peer.all_audio().size() == whole_frames_pushed(); }, 30s));
    EXPECT_EQ(peer.all_audio(), m_expected);
}

TEST_F(CloudSession, PrebufferKeepsTheNewestAudioWhileASessionIsExpected) {
    for (int i = 0; i < 17; ++i) cs::push_if_active(block_of(28800, 0.0f));
    EXPECT_EQ(cs::prebuffer_blocks(), 16u);
    EXPECT_EQ(cs::prebuffer_samples(), 460800u);
    EXPECT_TRUE(harness.call("stop_cloud_streaming").value.is_null());
    EXPECT_EQ(cs::prebuffer_blocks(), 0u);

    cs::push_if_active(block_of(500000, 0.0f));
    EXPECT_EQ(cs::prebuffer_samples(), 500000u);
    cs::push_if_active({});
    EXPECT_EQ(cs::prebuffer_blocks(), 1u);
    cs::clear_prebuffer();

    router::set_mode(router::TranscriptionMode::Local);
    if (!router::suppress_whisper_env()) {
        cs::push_if_active(block_of(1000, 0.0f));
        EXPECT_EQ(cs::prebuffer_blocks(), 0u);
    }
}

TEST_F(CloudSession, BufferedAudioIsSentFirstOnceConnected) {
    FakePeer peer;
    push(block_of(4800, 0.0f));
    push(block_of(4800, 1.0f));
    ASSERT_TRUE(start(peer.base_url()).ok);
    push(block_of(4800, 2.0f));
    ASSERT_TRUE(eventually([&] { return peer.all_audio().size() == whole_frames_pushed(); }));
    auto received = peer.all_audio();
    EXPECT_TRUE(std::equal(received.begin(), received.end(), m_expected.begin()));
}

}  // namespace

namespace {

// The system store is read at each connect, so SSL_CERT_FILE set here is what it trusts.
class CloudSessionTls : public CloudSession {
protected:
    void SetUp() override {
        CloudSession::SetUp();
        m_folder = std::filesystem::temp_directory_path() /
                   fmt::format("cloud-streaming-tls-{}-{}", ::getpid(), m_counter++);
    }
    void TearDown() override {
        CloudSession::TearDown();
        ::unsetenv("SSL_CERT_FILE");
        std::filesystem::remove_all(m_folder);
    }
    std::filesystem::path m_folder;
    static inline int m_counter = 0;
};

TEST_F(CloudSessionTls, StreamsOverTlsToATrustedHost) {
    auto certs = cs::testing::make_test_certificates(m_folder, "localhost");
    ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
    FakePeer peer(certs.cert_file.string(), certs.key_file.string());
    auto reply = start(peer.base_url("localhost"));
    ASSERT_TRUE(reply.ok) << reply.value;
    push(block_of(28800, 0.0f));
    ASSERT_TRUE(eventually([&] { return peer.all_audio().size() == 19200; }));
    EXPECT_EQ(peer.all_audio(), m_expected);
    peer.send_text(turn_json("secure", 0, 500));
    ASSERT_TRUE(wait_for("transcript-update"));
}

TEST_F(CloudSessionTls, RefusesACertificateForAnotherHost) {
    auto certs = cs::testing::make_test_certificates(m_folder, "other.example");
    ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
    FakePeer peer(certs.cert_file.string(), certs.key_file.string());
    auto reply = start(peer.base_url("localhost"));
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(
        "opening cloud streaming WebSocket: TLS handshake"))
        << reply.value;
    EXPECT_EQ(peer.connection_count(), 0u);
    EXPECT_FALSE(cs::is_active());
}

}  // namespace
