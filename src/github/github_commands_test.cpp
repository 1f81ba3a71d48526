#include "github/github_commands.h"

#include "github/api.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "net/test_http_server.h"
#include "testing/command_harness.h"

namespace {

using net::testing::Route;

// Points MURNAVEL_PROXY_URL somewhere for one test (unset when `value` is empty optional).
class ProxyVariable {
public:
    explicit ProxyVariable(const std::optional<std::string>& value) {
        if (value)
            ::setenv("MURNAVEL_PROXY_URL", value->c_str(), 1);
        else
            ::unsetenv("MURNAVEL_PROXY_URL");
    }
    ~ProxyVariable() { ::unsetenv("MURNAVEL_PROXY_URL"); }
};

struct Feed : ::testing::Test {
    net::testing::TestHttpServer server;
    testing_support::CommandHarness h;
    void SetUp() override { github::register_commands(h.table); }
};

const char* kIssuesOpen = R"([{"id":1,"number":10,"title":"Crash","body":null,"state":"open",
  "labels":[{"name":"known-issue","color":"d73a4a","id":99}],"created_at":"2026-01-01T00:00:00Z",
  "html_url":"https://x/10","user":{"login":"someone"}}])";
const char* kIssuesClosed = R"([{"id":2,"number":11,"title":"Old","state":"closed","labels":[],
  "created_at":"2025-01-01T00:00:00Z","html_url":"https://x/11"}])";

TEST_F(Feed, ReleasesKeepRecordsAndDropUnknownKeys) {
    ProxyVariable proxy(server.base_url() + "//");
    server.set_route("/github/releases?per_page=5",
                     {200, "application/json",
                      R"([{"id":7,"tag_name":"release-1.6.0","name":null,"html_url":"https://x/r",
                          "assets":[1,2]},{"id":8,"tag_name":"app-1.5.0","name":"Big","body":"notes",
                          "html_url":"https://x/s","published_at":"2026-01-02T03:04:05Z"}])"});
    auto reply = h.call("github_get_releases");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(
        reply.value,
        nlohmann::json::parse(
            R"([{"id":7,"tag_name":"release-1.6.0","name":null,"body":null,"html_url":"https://x/r",
            "published_at":null},{"id":8,"tag_name":"app-1.5.0","name":"Big","body":"notes",
            "html_url":"https://x/s","published_at":"2026-01-02T03:04:05Z"}])"));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers["accept"], "application/json");
    EXPECT_EQ(seen[0].headers["user-agent"], "Murnavel-Desktop");
}

TEST_F(Feed, KnownIssuesAreOpenThenClosed) {
    ProxyVariable proxy(server.base_url());
    server.set_route("/github/issues?state=open&per_page=30&labels=known-issue",
                     {200, "application/json", kIssuesOpen});
    server.set_route("/github/issues?state=closed&per_page=30&labels=known-issue",
                     {200, "application/json", kIssuesClosed});
    auto reply = h.call("github_get_known_issues");
    ASSERT_TRUE(reply.ok) << reply.value;
    ASSERT_EQ(reply.value.size(), 2u);
    EXPECT_EQ(reply.value[0]["number"], 10);
    EXPECT_EQ(reply.value[0]["labels"],
              nlohmann::json::parse(R"([{"name":"known-issue","color":"d73a4a"}])"));
    EXPECT_FALSE(reply.value[0].contains("user"));
    EXPECT_EQ(reply.value[1]["number"], 11);
    EXPECT_TRUE(reply.value[1]["body"].is_null());
}

TEST_F(Feed, FailuresAreNetworkErrors) {
    ProxyVariable proxy(server.base_url());
    struct Case {
        const char* name;
        Route route;
        std::string message;
    } cases[] = {
        {"502 with an HTML page",
         {502, "text/html", "<html><h1>Bad gateway</h1></html>"},
         "Failed to reach dashboard service: HTTP 502 Bad Gateway: <html><h1>Bad "
         "gateway</h1></html>"},
        {"an object instead of an array",
         {200, "application/json", R"({"message":"rate limited"})"},
         "Failed to reach dashboard service: Failed to parse response: "},
        {"a release without tag_name",
         {200, "application/json", R"([{"id":1,"html_url":"https://x"}])"},
         "Failed to reach dashboard service: Failed to parse response: missing field `tag_name`"},
        {"text after the array",
         {200, "application/json", "[] x"},
         "Failed to reach dashboard service: Failed to parse response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_route("/github/releases?per_page=5", c.route);
        auto reply = h.call("github_get_releases");
        ASSERT_FALSE(reply.ok);
        auto error = nlohmann::json::parse(reply.value.get<std::string>());
        EXPECT_EQ(error["code"], "NETWORK_ERROR");
        EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message)) << error["message"];
        EXPECT_EQ(reply.value.get<std::string>().find("{\"code\""), 0u) << "code comes first";
    }
}

TEST_F(Feed, EmptyArrayIsAnEmptyList) {
    ProxyVariable proxy(server.base_url());
    server.set_route("/github/milestones", {200, "application/json", "[]"});
    auto reply = h.call("github_get_milestones");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nlohmann::json::array());
}

TEST_F(Feed, ClosedFailureDropsOpenIssues) {
    ProxyVariable proxy(server.base_url());
    server.set_route("/github/issues?state=open&per_page=30&labels=known-issue",
                     {200, "application/json", kIssuesOpen});
    server.set_route("/github/issues?state=closed&per_page=30&labels=known-issue",
                     {500, "text/plain", "boom"});
    auto reply = h.call("github_get_known_issues");
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("HTTP 500 Internal Server Error: boom"),
              std::string::npos);
}

TEST_F(Feed, ProxyVariableRules) {
    {
        ProxyVariable proxy{std::string()};
        for (const char* command :
             {"github_get_releases", "github_get_milestones", "github_get_known_issues"}) {
            SCOPED_TRACE(command);
            auto reply = h.call(command);
            ASSERT_FALSE(reply.ok);
            EXPECT_EQ(
                reply.value,
                R"({"code":"PROXY_NOT_CONFIGURED","message":"Dashboard proxy is not configured."})");
        }
        EXPECT_TRUE(server.requests().empty());
    }
    {
        ProxyVariable proxy{std::string("///")};
        auto reply = h.call("github_get_milestones");
        ASSERT_FALSE(reply.ok);
        EXPECT_NE(reply.value.get<std::string>().find("NETWORK_ERROR"), std::string::npos);
    }
    {
        ProxyVariable proxy(std::nullopt);
        auto base = github::api::get_proxy_base_url();
        ASSERT_TRUE(base);
        EXPECT_EQ(*base, github::api::kDefaultProxyBaseUrl);
    }
}

}  // namespace
