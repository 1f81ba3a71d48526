#include "telemetry/sentry_integration.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/test_http_server.h"

namespace telemetry {
namespace {

TEST(Dsn, ParsesTheEnvelopeEndpointAndRefusesBadForms) {
    auto dsn =
        parse_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4501234").value();
    EXPECT_EQ(dsn.public_key, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(dsn.envelope_url(), "https://o1.ingest.example.io/api/4501234/envelope/");
    EXPECT_EQ(dsn.auth_header(),
              "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
              "sentry_client=murnavel/1.5.19");
    EXPECT_EQ(parse_dsn("http://k@127.0.0.1:9000/prefix/7/").value().envelope_url(),
              "http://127.0.0.1:9000/prefix/api/7/envelope/");
    for (const char* bad :
         {"", "not a dsn", "https://host/1", "https://@host/1", "ftp://k@host/1", "https://k@host/",
          "https://k@host/abc", "https://k@/1", "https://k@host/1?x=2"})
        EXPECT_FALSE(parse_dsn(bad)) << bad;
}

TEST(EventGuard, ThreePerKeyOfItsFirst120CharactersAndFiftyInAll) {
    EventGuard guard;
    const std::string stem(120, 'a');
    EXPECT_TRUE(guard.allow(stem + "x"));
    EXPECT_TRUE(guard.allow(stem + "y"));
    EXPECT_TRUE(guard.allow(stem));
    EXPECT_FALSE(guard.allow(stem + "z"));  // same first 120 characters
    // 120 two-byte characters are one key, cut by characters not bytes
    const std::string wide = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "é";
        return s;
    }();
    EXPECT_TRUE(guard.allow(wide + "1"));
    EXPECT_TRUE(guard.allow(wide + "2"));
    EXPECT_TRUE(guard.allow(wide + "3"));
    EXPECT_FALSE(guard.allow(wide + "4"));
    for (int i = 0; i < 44; ++i) EXPECT_TRUE(guard.allow("k" + std::to_string(i)));
    EXPECT_FALSE(guard.allow("a fresh key"));  // 50 allowed in all
}

struct Envelope {
    nlohmann::json header, item, event;
};

Envelope parse_envelope(const std::string& body) {
    std::istringstream lines(body);
    std::string a, b, c;
    std::getline(lines, a);
    std::getline(lines, b);
    std::getline(lines, c);
    Envelope e{nlohmann::json::parse(a), nlohmann::json::parse(b), nlohmann::json::parse(c)};
    EXPECT_EQ(e.item["length"], c.size());
    return e;
}

class FakeIngest : public ::testing::Test {
protected:
    void SetUp() override {
        server.set_route("/api/42/envelope/", {.status = 200, .body = R"({"id":"x"})"});
        dsn = parse_dsn("http://abc123@" + server.base_url().substr(7) + "/42").value();
    }
    std::vector<Envelope> envelopes() const {
        std::vector<Envelope> out;
        for (const auto& r : server.requests()) out.push_back(parse_envelope(r.body));
        return out;
    }
    net::testing::TestHttpServer server;
    Dsn dsn;
};

TelemetryEvent event_of(TelemetryEventType type, TelemetrySeverity severity, std::string text) {
    return TelemetryEvent::make(type, severity, std::move(text));
}

TEST_F(FakeIngest, ErrorsAreSentWithTheirFactsAndCarryEarlierBreadcrumbs) {
    ErrorClient client(dsn, "install-1", http_transport());
    auto used = event_of(TelemetryEventType::FeatureUsed, TelemetrySeverity::Info, "export")
                    .with_context("format", "pdf");
    EXPECT_TRUE(client.report(used));
    EXPECT_TRUE(server.requests().empty());  // a breadcrumb is not sent by itself

    auto failed = event_of(TelemetryEventType::GenericError, TelemetrySeverity::Critical, "boom")
                      .with_context("step", "3");
    failed.platform_version = "12";
    failed.architecture.reset();
    EXPECT_TRUE(client.report(failed));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("x-sentry-auth"), dsn.auth_header());
    auto e = parse_envelope(requests[0].body);
    EXPECT_EQ(e.item["type"], "event");
    EXPECT_EQ(e.header["event_id"], e.event["event_id"]);
    EXPECT_EQ(e.event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(e.event["level"], "fatal");
    EXPECT_EQ(e.event["message"]["formatted"], "boom");
    EXPECT_EQ(e.event["release"], "murnavel@1.5.19");
    EXPECT_EQ(e.event["environment"], "production");
    EXPECT_EQ(e.event["user"], (nlohmann::json{{"id", "install-1"}}));
    EXPECT_EQ(e.event["tags"],
              (nlohmann::json{{"event_type", "error.generic"}, {"platform", "linux"}}));
    EXPECT_EQ(e.event["extra"], (nlohmann::json{{"platform_version", "12"}, {"step", "3"}}));
    EXPECT_EQ(e.event["contexts"]["os"]["version"], "12");
    auto crumbs = e.event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0]["category"], "feature.used");
    EXPECT_EQ(crumbs[0]["type"], "default");
    EXPECT_EQ(crumbs[0]["message"], "export");
    EXPECT_EQ(crumbs[0]["data"]["format"], "pdf");
}

TEST_F(FakeIngest, OnlyAcceptedEventsCountAsSent) {
    struct Case {
        int status;
        bool silent;
        bool sent;
    };
    const Case cases[] = {{200, false, true},
                          {202, false, true},
                          {429, false, false},
                          {500, false, false},
                          {301, false, false}};
    for (const auto& c : cases) {
        net::testing::TestHttpServer ingest;
        ingest.set_route("/api/42/envelope/", {.status = c.status, .body = "{}"});
        auto local = parse_dsn("http://abc@" + ingest.base_url().substr(7) + "/42").value();
        ErrorClient client(local, "id", http_transport());
        EXPECT_EQ(
            client.report(event_of(TelemetryEventType::SyncFailed, TelemetrySeverity::Error, "x")),
            c.sent)
            << c.status;
    }
    auto down = parse_dsn("http://abc@127.0.0.1:1/42").value();
    ErrorClient client(down, "id", http_transport());
    EXPECT_FALSE(
        client.report(event_of(TelemetryEventType::SyncFailed, TelemetrySeverity::Error, "x")));
}

TEST_F(FakeIngest, GuardDropsRepeatsAndSecretsNeverLeave) {
    ErrorClient client(dsn, "id", http_transport());
    for (int i = 0; i < 4; ++i) {
        auto event = event_of(TelemetryEventType::ApiRequestFailed, TelemetrySeverity::Error,
                              "401 with Authorization: Bearer sk-abcdefghijklmnop1234");
        event = std::move(event).with_context("url", "https://x/cb?token=tok-777");
        EXPECT_EQ(client.report(event), i < 3) << i;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.body.find("sk-abcdef"), std::string::npos);
        EXPECT_EQ(r.body.find("tok-777"), std::string::npos);
    }
}

}  // namespace
}  // namespace telemetry
