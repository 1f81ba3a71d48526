#include "dictation/session.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud_streaming/tests/fake_peer.h"
#include "dictation/hotkey.h"
#include "dictation/tests/fakes.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"

namespace dictation {
namespace {

using cloud_streaming::testing::Behaviour;
using cloud_streaming::testing::FakePeer;
using namespace std::chrono_literals;
using testing_support::eventually;

std::vector<float> speech(std::size_t samples) {
    std::vector<float> block(samples);
    for (std::size_t i = 0; i < samples; ++i)
        block[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    return block;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        session::reset_for_tests();
        hotkey::reset_for_tests();
        set_desktop(desktop_fake);
        set_mic_source(mic);
        set_shortcut_host(shortcuts);
        session::Timeouts fast;
        fast.reset = 100ms;
        fast.reset_after_fallback = 150ms;
        session::set_timeouts(fast);
        RUNTIME_ENABLED = true;
        harness.record("dictation-state");
        harness.record("dictation-error");
        harness.record("dictation-done");
        harness.record("dictation-partial");
    }
    void TearDown() override {
        runtime::block_on(session::shutdown(harness.app));
        RUNTIME_ENABLED = false;
        set_desktop(nullptr);
        set_mic_source(nullptr);
        set_shortcut_host(nullptr);
    }

    void sign_in(const std::string& base = "") {
        session::set_auth(harness.app, AuthConfig{base.empty() ? peer.base_url("127.0.0.1") : base,
                                                  "key+1", "jwt/2"});
    }
    void start() { runtime::block_on(session::start(harness.app)); }
    void stop() { runtime::block_on(session::stop(harness.app)); }
    void cancel() { runtime::block_on(session::cancel(harness.app)); }

    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (auto& [event, payload] : harness.recorded())
            if (event == name) out.push_back(payload);
        return out;
    }
    std::vector<std::string> texts(std::size_t connection = 0) {
        auto all = peer.connections();
        return connection < all.size() ? all[connection].texts : std::vector<std::string>{};
    }
    bool wait_texts(std::size_t count, std::size_t connection = 0) {
        return eventually([&] { return texts(connection).size() >= count; });
    }
    bool wait_phase(Phase phase) {
        return eventually([&] { return session::current_phase() == phase; });
    }
    std::size_t total_texts() {
        std::size_t count = 0;
        for (const auto& connection : peer.connections()) count += connection.texts.size();
        return count;
    }
    // Signed in: start, "started", one second of audio, stop.
    void speak_and_stop() {
        if (!session::has_auth()) sign_in();
        const auto texts_before = total_texts();
        const auto audio_before = peer.audio_bytes();
        start();
        ASSERT_TRUE(eventually([&] { return total_texts() >= texts_before + 1; }));
        peer.send_text(R"({"type":"started"})");
        ASSERT_TRUE(mic->deliver(speech(16000)));
        ASSERT_TRUE(eventually([&] { return peer.audio_bytes() >= audio_before + 32000; }));
        stop();
        ASSERT_TRUE(eventually([&] { return total_texts() >= texts_before + 2; }));
    }

    std::shared_ptr<testing::FakeDesktop> desktop_fake = std::make_shared<testing::FakeDesktop>();
    std::shared_ptr<testing::FakeMicSource> mic = std::make_shared<testing::FakeMicSource>();
    std::shared_ptr<testing::FakeShortcuts> shortcuts = std::make_shared<testing::FakeShortcuts>();
    testing_support::CommandHarness harness;
    FakePeer peer;
};

TEST_F(SessionTest, OneDictationEndToEnd) {
    speak_and_stop();
    auto conns = peer.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].target,
              "/api/v1/dictation/stream?x-api-key=key%2B1&authorization=Bearer%20jwt%2F2");
    EXPECT_EQ(conns[0].texts[0],
              R"({"type":"start","sample_rate":16000,"language":"en","app_bundle_id":"gedit",)"
              R"("app_name":"Text Editor"})");
    EXPECT_EQ(conns[0].texts[1], R"({"type":"finalize"})");
    for (auto size : conns[0].frame_sizes) EXPECT_EQ(size, 3200u);
    EXPECT_EQ(conns[0].frame_sizes.size(), 10u);
    EXPECT_EQ(session::current_phase(), Phase::Correcting);

    peer.send_text(R"({"type":"partial","text":"hello fr"})");
    peer.send_text(R"({"type":"final","text":"hello from dictation"})");
    peer.send_text(
        R"({"type":"corrected","text":"Hello from dictation.","latency_ms":{"stt":40,"cleanup":9}})");
    ASSERT_TRUE(eventually([&] { return !events("dictation-done").empty(); }));
    auto pasted = desktop_fake->pasted();
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0].second, "Hello from dictation. ");
    EXPECT_EQ(pasted[0].first.pid, 4242);
    EXPECT_EQ(events("dictation-done")[0],
              nlohmann::json::parse(R"({"text":"Hello from dictation.","raw_fallback":false,)"
                                    R"("injected":true,"latency_ms":{"stt":40,"cleanup":9}})"));
    EXPECT_EQ(events("dictation-partial").size(), 2u);
    ASSERT_TRUE(wait_phase(Phase::Idle));
    auto recents = session::recent_dictations();
    ASSERT_EQ(recents.size(), 1u);
    EXPECT_EQ(recents[0].app_name, "Text Editor");
    EXPECT_TRUE(shortcuts->registered().empty()) << "Escape goes with the pill";

    // The warm socket carries the next dictation without a handshake.
    speak_and_stop();
    EXPECT_EQ(peer.connection_count(), 1u);
}

TEST_F(SessionTest, AudioAndFinalizeBeforeStartedAreHeldInOrder) {
    sign_in();
    start();
    ASSERT_TRUE(wait_texts(1));
    ASSERT_TRUE(mic->deliver(speech(8000)));  // 500 ms: five frames held
    stop();
    // Nothing but the start frame reaches the peer before "started".
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.audio_bytes(), 0u);
    EXPECT_EQ(texts().size(), 1u);
    peer.send_text(R"({"type":"started"})");
    ASSERT_TRUE(wait_texts(2));
    EXPECT_EQ(peer.audio_bytes(), 16000u) << "held audio goes before the finalize frame";
    EXPECT_EQ(texts()[1], R"({"type":"finalize"})");
}

TEST_F(SessionTest, CorrectedTextChoice) {
    struct Case {
        std::vector<std::string> finals;
        std::string corrected;
        std::string pasted;
    };
    const Case cases[] = {
        {{}, R"({"type":"corrected","text":"   ","raw":"hello"})", "hello "},
        {{"a", "   ", "b"}, R"({"type":"corrected"})", "a b "},
        {{"x"}, R"({"type":"corrected","text":"Chosen."})", "Chosen. "},
    };
    std::size_t done = 0;
    for (const auto& c : cases) {
        speak_and_stop();
        for (const auto& text : c.finals)
            peer.send_text(nlohmann::json{{"type", "final"}, {"text", text}}.dump());
        peer.send_text(c.corrected);
        ++done;
        ASSERT_TRUE(eventually([&] { return desktop_fake->pasted().size() == done; }));
        EXPECT_EQ(desktop_fake->pasted().back().second, c.pasted);
        ASSERT_TRUE(wait_phase(Phase::Idle));
    }
}

TEST_F(SessionTest, NoCorrectedInTimePastesTheRawTextAndDropsTheSocket) {
    auto fast = session::timeouts();
    fast.after_finalize = 300ms;
    session::set_timeouts(fast);
    speak_and_stop();
    peer.send_text(R"({"type":"final","text":"a"})");
    peer.send_text(R"({"type":"final","text":"b"})");
    ASSERT_TRUE(eventually([&] { return !events("dictation-done").empty(); }));
    EXPECT_EQ(events("dictation-done")[0]["raw_fallback"], true);
    EXPECT_EQ(desktop_fake->pasted().back().second, "a b ");
    // A late "corrected" of that utterance cannot reach the next one: a new connection.
    ASSERT_TRUE(wait_phase(Phase::Idle));
    speak_and_stop();
    EXPECT_EQ(peer.connection_count(), 2u);
    ASSERT_TRUE(eventually([&] { return events("dictation-error").size() == 1; }));
    EXPECT_EQ(events("dictation-error")[0],
              nlohmann::json::parse(R"({"kind":"offline","detail":"no transcript received"})"));
}

TEST_F(SessionTest, DeadlinesOfAnUnansweredStartAndAnIdleSocket) {
    auto fast = session::timeouts();
    fast.utterance = 300ms;
    session::set_timeouts(fast);
    sign_in();
    start();
    ASSERT_TRUE(eventually([&] { return events("dictation-error").size() == 1; }));
    EXPECT_EQ(events("dictation-error")[0]["detail"], "utterance timed out");
    EXPECT_EQ(session::state_payload().error_kind, ErrorKind::Offline);
    EXPECT_TRUE(eventually([&] {
        auto all = peer.connections();
        return !all.empty() && all[0].closed_by_client;
    }));

    fast.utterance = 130s;
    fast.idle = 200ms;
    session::set_timeouts(fast);
    speak_and_stop();
    peer.send_text(R"({"type":"corrected","text":"ok"})");
    ASSERT_TRUE(eventually([&] { return !events("dictation-done").empty(); }));
    EXPECT_TRUE(eventually([&] {
        auto all = peer.connections();
        return all.size() == 2 && all[1].closed_by_client;
    })) << "the warm socket closes after its idle time";
}

TEST_F(SessionTest, ClosesAndDeaths) {
    struct Case {
        bool finalize;
        bool with_final;
        std::optional<std::uint16_t> code;
        std::string kind;  // empty: raw fallback pasted
    };
    const Case cases[] = {
        {false, true, 1008, "signed_out"},
        {false, true, std::nullopt, "offline"},  // a close frame without a body: 1006
        {true, true, 1011, ""},
        {true, false, 1000, "offline"},
    };
    sign_in();
    std::size_t errors = 0, dones = 0;
    for (const auto& c : cases) {
        start();
        ASSERT_TRUE(eventually([&] { return peer.connections().size() > errors + dones; }));
        ASSERT_TRUE(eventually([&] { return !peer.connections().back().texts.empty(); }));
        peer.send_text(R"({"type":"started"})");
        if (c.with_final) peer.send_text(R"({"type":"final","text":"kept words"})");
        if (c.finalize) {
            stop();
            ASSERT_TRUE(eventually([&] { return peer.connections().back().texts.size() == 2; }));
        }
        ASSERT_TRUE(eventually(
            [&] { return events("dictation-partial").size() >= (c.with_final ? 1u : 0u); }));
        std::this_thread::sleep_for(50ms);
        peer.close(c.code);
        if (c.kind.empty()) {
            ++dones;
            ASSERT_TRUE(eventually([&] { return events("dictation-done").size() == dones; }));
            EXPECT_EQ(events("dictation-done").back()["raw_fallback"], true);
            EXPECT_EQ(desktop_fake->pasted().back().second, "kept words ");
        } else {
            ++errors;
            ASSERT_TRUE(eventually([&] { return events("dictation-error").size() == errors; }));
            EXPECT_EQ(events("dictation-error").back()["kind"], c.kind);
        }
        cancel();
        ASSERT_TRUE(wait_phase(Phase::Idle));
    }
}

TEST_F(SessionTest, StartFailures) {
    // No credentials: the pill and Escape show, the failure names the cause.
    start();
    ASSERT_EQ(events("dictation-error").size(), 1u);
    EXPECT_EQ(events("dictation-error")[0],
              nlohmann::json::parse(R"({"kind":"signed_out","detail":"no credentials set"})"));
    EXPECT_EQ(shortcuts->registered(), std::vector<std::string>{"Escape"});

    struct Case {
        std::string base;
        std::optional<int> refuse;
        std::string kind;
        std::string detail_part;
    };
    const Case cases[] = {
        {"", 403, "signed_out", "HTTP status 403"},
        {"", 500, "offline", "HTTP status 500"},
        {"http://example.invalid", std::nullopt, "offline", "only over TLS"},
    };
    std::size_t errors = 1;
    for (const auto& c : cases) {
        peer.set_behaviour(c.refuse ? Behaviour::Refuse : Behaviour::Accept, c.refuse.value_or(0));
        sign_in(c.base);
        start();
        ++errors;
        ASSERT_EQ(events("dictation-error").size(), errors);
        auto payload = events("dictation-error").back();
        EXPECT_EQ(payload["kind"], c.kind);
        const std::string detail = payload["detail"];
        EXPECT_NE(detail.find(c.detail_part), std::string::npos) << detail;
        EXPECT_EQ(detail.find("key"), std::string::npos) << "no URL or key in the text";
        EXPECT_EQ(detail.find("example.invalid"), std::string::npos);
    }

    // Stop with no socket task.
    peer.set_behaviour(Behaviour::Accept);
    sign_in();
    start();
    ASSERT_TRUE(wait_phase(Phase::Listening));
    runtime::block_on(session::close_socket());
    stop();
    EXPECT_EQ(events("dictation-error").back(),
              nlohmann::json::parse(R"({"kind":"offline","detail":"socket not connected"})"));
}

TEST_F(SessionTest, MicrophoneFailures) {
    sign_in();
    mic->open_error = "no microphone input device available";
    start();
    ASSERT_EQ(events("dictation-error").size(), 1u);
    EXPECT_EQ(events("dictation-error")[0]["kind"], "mic_permission");
    EXPECT_EQ(events("dictation-error")[0]["detail"], "no microphone input device available");
    ASSERT_TRUE(wait_texts(2));
    EXPECT_EQ(texts()[1], R"({"type":"cancel"})");

    // A stream lost while listening fails the session at once.
    mic->open_error.reset();
    start();
    ASSERT_TRUE(wait_phase(Phase::Listening));
    mic->fail("device removed");
    ASSERT_TRUE(eventually([&] { return events("dictation-error").size() == 2; }));
    EXPECT_EQ(events("dictation-error")[1],
              nlohmann::json::parse(R"({"kind":"mic_permission","detail":"device removed"})"));
    EXPECT_EQ(mic->open_streams(), 0);
}

TEST_F(SessionTest, CancelWhileListeningSendsCancelAndStartsAfresh) {
    sign_in();
    start();
    ASSERT_TRUE(wait_texts(1));
    cancel();
    ASSERT_TRUE(wait_texts(2));
    EXPECT_EQ(texts()[1], R"({"type":"cancel"})");
    EXPECT_EQ(session::current_phase(), Phase::Idle);
    EXPECT_EQ(mic->open_streams(), 0);
    // A late "cancelled" of the abandoned utterance cannot touch the next one.
    speak_and_stop();
    EXPECT_EQ(peer.connection_count(), 2u);
    peer.send_text(R"({"type":"corrected","text":"Next."})");
    ASSERT_TRUE(eventually([&] { return !events("dictation-done").empty(); }));
    cancel();  // in done: back to idle, nothing sent
    EXPECT_EQ(texts(1).size(), 2u);
}

TEST_F(SessionTest, NewCredentialsWhileCorrectingPasteTheRawText) {
    speak_and_stop();
    peer.send_text(R"({"type":"final","text":"said so far"})");
    ASSERT_TRUE(eventually([&] { return events("dictation-partial").size() == 1; }));
    // The same credentials again keep the socket.
    sign_in();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(peer.connections()[0].closed_by_client);
    session::set_auth(harness.app, AuthConfig{peer.base_url(), "other", "token"});
    ASSERT_TRUE(eventually([&] { return !events("dictation-done").empty(); }));
    EXPECT_EQ(events("dictation-done")[0]["raw_fallback"], true);
    EXPECT_EQ(desktop_fake->pasted().back().second, "said so far ");
}

TEST_F(SessionTest, CredentialsChangedDuringAConnectCloseOnlyTheStaleSocket) {
    // The handshake is slow, so the closes the credential changes ask for wait behind it.
    peer.set_upgrade_delay(300ms);
    sign_in();
    session::post(harness.app, session::Op::Start);
    ASSERT_TRUE(eventually([&] { return peer.accepted_count() == 1; }));
    session::set_auth(harness.app, AuthConfig{peer.base_url(), "other", "token"});
    sign_in();  // back to the credentials the connect uses
    ASSERT_TRUE(wait_texts(1));
    ASSERT_TRUE(eventually([&] { return mic->open_streams() == 1; }));
    peer.send_text(R"({"type":"started"})");
    ASSERT_TRUE(mic->deliver(speech(16000)));
    ASSERT_TRUE(eventually([&] { return peer.audio_bytes() == 32000; }))
        << "the socket the session opened stays";
    stop();
    ASSERT_TRUE(wait_texts(2));
    EXPECT_TRUE(events("dictation-error").empty());
    EXPECT_FALSE(peer.connections()[0].closed_by_client);
    cancel();

    // Credentials that changed for good close the socket the old ones opened; the next
    // session connects with the new ones.
    session::post(harness.app, session::Op::Start);
    ASSERT_TRUE(eventually([&] { return peer.accepted_count() == 2; }));
    session::set_auth(harness.app, AuthConfig{peer.base_url(), "other", "token"});
    ASSERT_TRUE(eventually([&] {
        auto all = peer.connections();
        return all.size() == 2 && all[1].closed_by_client;
    }));
    cancel();
    peer.set_upgrade_delay(0ms);
    speak_and_stop();
    ASSERT_EQ(peer.connection_count(), 3u);
    EXPECT_NE(peer.connections()[2].target.find("x-api-key=other"), std::string::npos);
}

TEST_F(SessionTest, UntrustedPasteKeepsTheText) {
    desktop_fake->trusted = false;
    speak_and_stop();
    peer.send_text(R"({"type":"corrected","text":"Keep me."})");
    ASSERT_TRUE(eventually([&] { return !events("dictation-error").empty(); }));
    EXPECT_EQ(events("dictation-error")[0], nlohmann::json::parse(R"({"kind":"accessibility"})"));
    EXPECT_TRUE(events("dictation-done").empty());
    ASSERT_EQ(session::recent_dictations().size(), 1u);
    EXPECT_EQ(session::recent_dictations()[0].text, "Keep me.");
}

TEST_F(SessionTest, ServerFramesThatDoNotEndTheUtterance) {
    speak_and_stop();
    peer.send_text(R"({"type":"error","code":"RATE_LIMITED","detail":"slow down"})");
    peer.send_text(R"({"type":"mystery"})");
    peer.send_text("not json");
    peer.send_text(R"({"type":"corrected","text":"Still here."})");
    ASSERT_TRUE(eventually([&] { return !events("dictation-done").empty(); }));
    ASSERT_TRUE(wait_phase(Phase::Idle));
    speak_and_stop();
    peer.send_text(R"({"type":"error","code":"UPSTREAM_UNAVAILABLE","detail":"down"})");
    ASSERT_TRUE(eventually([&] { return !events("dictation-error").empty(); }));
    EXPECT_EQ(events("dictation-error")[0],
              nlohmann::json::parse(R"({"kind":"offline","detail":"down"})"));
}

TEST_F(SessionTest, ContextOnlyWhenEnabledAndNotExcluded) {
    // Without a stored setting the context switch is off.
    desktop_fake->context = FocusedContext{"selected words", "selection"};
    speak_and_stop();
    EXPECT_EQ(desktop_fake->context_reads, 0);
}

TEST_F(SessionTest, StartWhileSwitchedOffDoesNothing) {
    RUNTIME_ENABLED = false;
    start();
    EXPECT_TRUE(harness.recorded().empty());
    EXPECT_TRUE(shortcuts->registered().empty());
}

TEST_F(SessionTest, RecentsKeepTheNewestTwo) {
    session::push_recent("one", std::nullopt);
    session::push_recent("two", "App");
    session::push_recent("three", std::nullopt);
    auto recents = session::recent_dictations();
    ASSERT_EQ(recents.size(), 2u);
    EXPECT_EQ(recents[0].text, "three");
    EXPECT_EQ(recents[1].text, "two");
}

}  // namespace
}  // namespace dictation
