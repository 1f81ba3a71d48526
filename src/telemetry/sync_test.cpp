#include "telemetry/sync.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/test_http_server.h"
#include "runtime/runtime.h"
#include "telemetry/consent.h"
#include "telemetry/storage.h"

// The queue, consent and client are process-wide: these cases share one data folder and
// leave the queue empty behind them.
namespace telemetry {
namespace {

using namespace std::chrono_literals;

class SyncPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto pattern = (std::filesystem::temp_directory_path() / "telemetry-sync-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = new std::filesystem::path(pattern);
        storage::init_queue_path(*dir);
        consent::init_settings_path(*dir);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*dir);
        delete dir;
    }
    void TearDown() override {
        runtime::block_on(sync::stop_sync());
        runtime::block_on(shutdown_sentry());
        set_consent(false);
        runtime::block_on(clear_queue());
    }

    static runtime::Task<void> clear_queue() {
        auto& shared = storage::get_storage();
        auto guard = co_await shared.lock.write();
        shared.storage.clear();
    }
    static runtime::Task<void> enqueue(std::string message) {
        auto& shared = storage::get_storage();
        auto guard = co_await shared.lock.write();
        shared.storage.enqueue(TelemetryEvent::make(TelemetryEventType::DatabaseQueryFailed,
                                                    TelemetrySeverity::Error, message));
    }
    static void set_consent(bool on) {
        auto& shared = consent::get_consent();
        auto& settings = shared.consent.settings;
        if (on)
            settings.enable();
        else
            settings.enabled = false;
        ASSERT_TRUE(settings.save(consent::get_settings_path()));
    }
    static void use_ingest(const net::testing::TestHttpServer& server) {
        runtime::block_on(set_sentry_dsn("http://abc@" + server.base_url().substr(7) + "/42"));
        runtime::block_on(init_sentry());
    }
    static QueueStats stats() {
        auto& shared = storage::get_storage();
        return shared.storage.stats();
    }
    // How many envelopes carried each message.
    static std::map<std::string, int> sent(const net::testing::TestHttpServer& server) {
        std::map<std::string, int> out;
        for (const auto& r : server.requests()) {
            auto line = r.body.substr(r.body.find('\n', r.body.find('\n') + 1) + 1);
            ++out[nlohmann::json::parse(line)["message"]["formatted"].get<std::string>()];
        }
        return out;
    }

    static inline std::filesystem::path* dir = nullptr;
    net::testing::TestHttpServer ok;
};

TEST_F(SyncPeers, NothingLeavesWhileConsentIsOff) {
    ok.set_route("/api/42/envelope/", {.status = 200, .body = "{}"});
    use_ingest(ok);
    EXPECT_FALSE(runtime::block_on(is_sentry_initialized()));
    runtime::block_on(enqueue("while off"));
    auto refused = runtime::block_on(sync::sync_now());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Telemetry is disabled");
    EXPECT_EQ(runtime::block_on(sync::sync_queued_events()), TelemetrySyncResult{});
    EXPECT_FALSE(runtime::block_on(send_to_sentry(
        TelemetryEvent::make(TelemetryEventType::GenericError, TelemetrySeverity::Error, "x"))));
    EXPECT_TRUE(ok.requests().empty());
    EXPECT_EQ(stats().unsynced, 1u);
}

TEST_F(SyncPeers, EachEventReachesTheIngestOnceAndFailuresStayQueued) {
    set_consent(true);
    net::testing::TestHttpServer failing;
    failing.set_route("/api/42/envelope/", {.status = 500, .body = "{}"});
    use_ingest(failing);
    for (auto m : {"a", "b", "c"}) runtime::block_on(enqueue(m));
    auto first = runtime::block_on(sync::sync_now()).value();
    EXPECT_EQ(first, (TelemetrySyncResult{0, 3, 0}));
    EXPECT_EQ(stats().unsynced, 3u);

    ok.set_route("/api/42/envelope/", {.status = 200, .body = "{}"});
    use_ingest(ok);
    EXPECT_EQ(runtime::block_on(sync::sync_now()).value(), (TelemetrySyncResult{3, 0, 1}));
    EXPECT_EQ(runtime::block_on(sync::sync_now()).value(), TelemetrySyncResult{});
    EXPECT_EQ(sent(ok), (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
    EXPECT_EQ(stats().synced, 3u);
    EXPECT_EQ(to_json(TelemetrySyncResult{3, 0, 1}).dump(),
              R"({"events_synced":3,"events_failed":0,"batches_sent":1})");
}

TEST_F(SyncPeers, StopThenStartLeavesOnePeriodicTask) {
    set_consent(true);
    ok.set_route("/api/42/envelope/", {.status = 200, .body = "{}"});
    use_ingest(ok);
    runtime::block_on(sync::start_sync(20ms));
    runtime::block_on(sync::start_sync(20ms));  // already running: no second task
    runtime::block_on(sync::stop_sync());
    runtime::block_on(sync::start_sync(20ms));
    for (int i = 0; i < 20; ++i) {
        runtime::block_on(enqueue("e" + std::to_string(i)));
        std::this_thread::sleep_for(5ms);
    }
    for (int i = 0; i < 400 && stats().unsynced > 0; ++i) std::this_thread::sleep_for(10ms);
    runtime::block_on(sync::stop_sync());
    EXPECT_EQ(stats().unsynced, 0u);
    auto counts = sent(ok);
    EXPECT_EQ(counts.size(), 20u);
    for (const auto& [message, count] : counts) EXPECT_EQ(count, 1) << message;
}

TEST_F(SyncPeers, ShutdownEndsReportingAndABadDsnStartsNothing) {
    set_consent(true);
    runtime::block_on(set_sentry_dsn("not a dsn"));
    runtime::block_on(init_sentry());
    EXPECT_FALSE(runtime::block_on(is_sentry_initialized()));
    ok.set_route("/api/42/envelope/", {.status = 200, .body = "{}"});
    use_ingest(ok);
    EXPECT_TRUE(runtime::block_on(is_sentry_initialized()));
    runtime::block_on(shutdown_sentry());
    EXPECT_FALSE(runtime::block_on(is_sentry_initialized()));
    runtime::block_on(enqueue("after shutdown"));
    EXPECT_EQ(runtime::block_on(sync::sync_now()).value(), TelemetrySyncResult{});
    EXPECT_TRUE(ok.requests().empty());
}

}  // namespace
}  // namespace telemetry
