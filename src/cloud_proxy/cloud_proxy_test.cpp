#include "cloud_proxy/cloud_proxy_commands.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "net/test_http_server.h"
#include "testing/command_harness.h"

namespace {

using nlohmann::json;

struct Fixture {
    net::testing::TestHttpServer backend;
    net::testing::TestHttpServer elsewhere;
    testing_support::CommandHarness harness;
    Fixture() {
        ::setenv("MURNAVEL_BACKEND_URL", (backend.base_url() + "/").c_str(), 1);
        cloud_proxy::register_commands(harness.table);
        elsewhere.set_route("/steal", {200, "text/plain", "got it"});
    }
    ~Fixture() { ::unsetenv("MURNAVEL_BACKEND_URL"); }
    testing_support::CommandReply call(const std::string& url, const std::string& method,
                                       json body = nullptr, std::string token = "t",
                                       std::string key = "k", json timeout = nullptr) {
        return harness.call("cloud_request", {{"url", url},
                                              {"method", method},
                                              {"body", std::move(body)},
                                              {"authToken", std::move(token)},
                                              {"apiKey", std::move(key)},
                                              {"timeoutSecs", std::move(timeout)}});
    }
};

TEST(CloudRequest, MethodsBodiesAndStatuses) {
    Fixture f;
    f.backend.set_route("/api/v1/items", {404, "application/json", R"({"detail":"no"})"});
    f.backend.set_route("/api/v1/fail", {500, "text/plain", "boom"});
    f.backend.set_route("/api/v1/empty", {204, "text/plain", ""});
    struct Case {
        std::string path;
        std::string method;
        json body;
        std::string sent_method;
        int status;
        std::string reply;
    } cases[] = {
        {"/api/v1/items", "patch", R"({"a":"é"})", "PATCH", 404, R"({"detail":"no"})"},
        {"/api/v1/fail", "Post", "", "POST", 500, "boom"},
        {"/api/v1/empty", "DELETE", nullptr, "DELETE", 204, ""},
        {"/api/v1/items", "put", "x", "PUT", 404, R"({"detail":"no"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto reply = f.call(f.backend.base_url() + c.path, c.method, c.body);
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value, (json{{"status", c.status}, {"body", c.reply}}));
        auto seen = f.backend.requests().back();
        EXPECT_EQ(seen.method, c.sent_method);
        EXPECT_EQ(seen.body, c.body.is_null() ? "" : c.body.get<std::string>());
    }
}

TEST(CloudRequest, ReachabilityCheckCarriesExactHeaders) {
    Fixture f;
    f.backend.set_route("/health", {200, "application/json", "{}"});
    auto reply = f.call(f.backend.base_url() + "/health", "GET", nullptr, "", "", 5);
    ASSERT_TRUE(reply.ok) << reply.value;
    auto seen = f.backend.requests().at(0);
    EXPECT_EQ(seen.body, "");
    seen.headers.erase("host");
    EXPECT_EQ(seen.headers,
              (std::map<std::string, std::string>{{"authorization", "Bearer "},
                                                  {"x-api-key", ""},
                                                  {"content-type", "application/json"}}));
}

TEST(CloudRequest, RefusedBeforeSending) {
    Fixture f;
    struct Case {
        std::string url;
        std::string method;
        std::string token;
        std::string error;
    } cases[] = {
        {f.backend.base_url() + "/x", "head", "t", "Unsupported HTTP method: HEAD"},
        {f.backend.base_url() + "/x", "options", "t", "Unsupported HTTP method: OPTIONS"},
        {"file:///etc/passwd", "GET", "t", "Cloud request failed: URL not allowed"},
        {"ftp://127.0.0.1/x", "GET", "t", "Cloud request failed: URL not allowed"},
        {f.elsewhere.base_url() + "/steal", "GET", "t", "Cloud request failed: URL not allowed"},
        {"not a url", "GET", "t", "Cloud request failed: URL not allowed"},
        {"http://user@" + f.backend.base_url().substr(7) + "/x", "GET", "t",
         "Cloud request failed: URL not allowed"},
        {f.backend.base_url() + "/x", "GET", "t\r\nX-Admin: 1",
         "Cloud request failed: invalid credential"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.method);
        auto reply = f.call(c.url, c.method, nullptr, c.token);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_TRUE(f.backend.requests().empty());
    EXPECT_TRUE(f.elsewhere.requests().empty());
}

TEST(CloudRequest, RedirectOffTheOriginIsNotFollowed) {
    Fixture f;
    f.backend.set_route(
        "/go", {302, "text/plain", "", true, 0, {{"Location", f.elsewhere.base_url() + "/steal"}}});
    auto reply = f.call(f.backend.base_url() + "/go", "GET");
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(
        "Cloud request failed: redirect to another origin refused"))
        << reply.value;
    EXPECT_TRUE(f.elsewhere.requests().empty());
}

TEST(CloudRequest, LogRedactsTheQuery) {
    Fixture f;
    f.backend.set_route("/q?token=s3cret", {200, "text/plain", "ok"});
    ::testing::internal::CaptureStdout();
    auto reply =
        f.call(f.backend.base_url() + "/q?token=s3cret", "get", "BODY-TEXT", "TOKEN-1", "KEY-1");
    auto log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_NE(log.find("[cloud_request] get " + f.backend.base_url() + "/q?[redacted]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[cloud_request] -> status 200"), std::string::npos) << log;
    for (const char* secret : {"s3cret", "BODY-TEXT", "TOKEN-1", "KEY-1"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(CloudRequest, FailureLogKeepsTheQueryOut) {
    std::string closed;
    {
        net::testing::TestHttpServer gone;
        closed = gone.base_url();
    }
    testing_support::CommandHarness harness;
    cloud_proxy::register_commands(harness.table);
    ::setenv("MURNAVEL_BACKEND_URL", closed.c_str(), 1);
    ::testing::internal::CaptureStdout();
    auto reply = harness.call(
        "cloud_request",
        {{"url", closed + "/a?code=s3cret"}, {"method", "GET"}, {"authToken", ""}, {"apiKey", ""}});
    auto log = ::testing::internal::GetCapturedStdout();
    ::unsetenv("MURNAVEL_BACKEND_URL");
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("Cloud request failed: "))
        << reply.value;
    EXPECT_NE(log.find("[cloud_request] Cloud request failed: "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST(CloudRequest, TimeOutSaysTimedOut) {
    Fixture f;
    f.backend.set_route("/slow", {.silent = true});
    const auto start = std::chrono::steady_clock::now();
    auto reply = f.call(f.backend.base_url() + "/slow", "GET", nullptr, "t", "k", 5);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply.ok);
    const auto text = reply.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("Cloud request failed: ")) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    EXPECT_GE(elapsed, std::chrono::milliseconds(4'900));
}

TEST(CloudRequest, BodyCutOffByTheTimeOut) {
    Fixture f;
    // The head comes at once; the body trickles for longer than the time-out.
    f.backend.set_route("/trickle", {200, "text/plain", std::string(150, 'x'), true, 1});
    auto cut = f.call(f.backend.base_url() + "/trickle", "GET", nullptr, "t", "k", 1);
    ASSERT_FALSE(cut.ok);
    const auto cut_text = cut.value.get<std::string>();
    EXPECT_TRUE(cut_text.starts_with("Failed to read cloud response body: ")) << cut_text;
    EXPECT_NE(cut_text.find("timed out"), std::string::npos) << cut_text;
}

}  // namespace
