/*
 * Tests reading service settings through a lookup backed by a map. They cover defaults for unset
 * or empty variables, all ten variables flowing into the JSON document and the connect origins,
 * the DSN rules, refused and accepted addresses with the exact error text, and how the content
 * security policy takes connect origins.
 */
#include "app_context/service_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app_context/content_security_policy.h"

namespace app_context {
namespace {

// The lambda holds the map by reference and returns pointers into its strings, so the map must
// outlive every call to the lookup.
auto lookup_in(const std::map<std::string, std::string>& values) {
    return [&values](const char* name) -> const char* {
        auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

TEST(ServiceSettings, UnsetOrEmptyVariablesKeepTheDefaults) {
    // An empty value present in the map takes the empty-value branch, not the missing-variable
    // branch, and must still keep the default.
    std::map<std::string, std::string> values = {{"MURNAVEL_ACCOUNT_URL", ""}};
    auto settings = read_service_settings(lookup_in(values));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->backend_url, ServiceSettings{}.backend_url);
    EXPECT_EQ(settings->account_url, ServiceSettings{}.account_url);
    EXPECT_EQ(settings->client_api_key, "");
}

TEST(ServiceSettings, ReadsEveryVariableAndServesThemAsOneDocument) {
    std::map<std::string, std::string> values = {
        {"MURNAVEL_BACKEND_URL", "http://127.0.0.1:4100"},
        {"MURNAVEL_ACCOUNT_URL", "http://127.0.0.1:4101/api"},
        {"MURNAVEL_PROMPT_SERVICE_URL", "https://prompts.example.test"},
        {"MURNAVEL_CLIENT_API_KEY", "pk_test"},
        {"MURNAVEL_SYNC_SALT", "salt-of-this-deployment"},
        {"MURNAVEL_WEBSITE_URL", "https://example.test"},
        {"MURNAVEL_PRIVACY_URL", "https://example.test/p"},
        {"MURNAVEL_TERMS_URL", "https://example.test/t"},
        {"MURNAVEL_AI_CLOUD_URL", "https://ai.example.test/v1"},
        {"MURNAVEL_PAGE_TELEMETRY_DSN", "https://0123abcd@o1.ingest.example.test/77"},
    };
    auto settings = read_service_settings(lookup_in(values));
    ASSERT_TRUE(settings) << settings.error();
    // Both sides are parsed, so the comparison is between JSON values and ignores whitespace and
    // key order.
    auto document = nlohmann::json::parse(settings_document(*settings));
    EXPECT_EQ(document, nlohmann::json::parse(R"({
        "backendUrl": "http://127.0.0.1:4100",
        "accountServiceUrl": "http://127.0.0.1:4101/api",
        "promptServiceUrl": "https://prompts.example.test",
        "clientApiKey": "pk_test",
        "syncSalt": "salt-of-this-deployment",
        "aboutPages": {"website": "https://example.test", "privacy": "https://example.test/p",
                       "terms": "https://example.test/t"},
        "aiCloudUrl": "https://ai.example.test/v1",
        "pageErrorDsn": "https://0123abcd@o1.ingest.example.test/77"})"));
    // Paths are stripped ("/api", "/v1") and the DSN loses its key and path; order follows
    // backend, account, prompt service, AI cloud, then DSN.
    EXPECT_EQ(connect_origins(*settings),
              (std::vector<std::string>{"http://127.0.0.1:4100", "http://127.0.0.1:4101",
                                        "https://prompts.example.test", "https://ai.example.test",
                                        "https://o1.ingest.example.test"}));
}

TEST(ServiceSettings, ThePageDsnMustNameAnHttpsIngestWithAKey) {
    // Each value breaks one rule: plain http off the machine, no key, no path, a ':' in the key, a
    // query, a wildcard host.
    for (const char* value :
         {"http://key@ingest.example.test/1", "https://ingest.example.test/1",
          "https://k@ingest.example.test", "https://k:pw@ingest.example.test/1",
          "https://k@ingest.example.test/1?x=1", "https://k@*.example.test/1"}) {
        std::map<std::string, std::string> values = {{"MURNAVEL_PAGE_TELEMETRY_DSN", value}};
        EXPECT_FALSE(read_service_settings(lookup_in(values))) << value;
    }
    std::map<std::string, std::string> loopback = {
        {"MURNAVEL_PAGE_TELEMETRY_DSN", "http://abc@127.0.0.1:4300/5"}};
    auto settings = read_service_settings(lookup_in(loopback));
    ASSERT_TRUE(settings) << settings.error();
    // The DSN origin is collected last, so it is the final element.
    EXPECT_EQ(connect_origins(*settings).back(), "http://127.0.0.1:4300");
}

TEST(ServiceSettings, RefusesAddressesThatAreNotHttpsOrLoopbackHttp) {
    const char* refused[] = {
        "http://backend.example.test",  // plain http off the machine
        "ftp://backend.example.test",
        "https://*.example.test",        // a wildcard
        "https://a.test 'unsafe-eval'",  // a second source
        "https://a.test;script-src *",   // a second directive
        "https://user@a.test",          "https://a.test/?q=1", "https://a.test:99999x", "https://",
        "backend.example.test",
    };
    for (const char* value : refused) {
        SCOPED_TRACE(value);
        std::map<std::string, std::string> values = {{"MURNAVEL_BACKEND_URL", value}};
        auto settings = read_service_settings(lookup_in(values));
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error(),
                  std::string("MURNAVEL_BACKEND_URL: not an https address (plain http "
                              "only to loopback): `") +
                      value + "`");
    }
    // Loopback by name, bracketed IPv6 loopback with a port, and https with a port and trailing
    // path are all accepted.
    for (const char* value :
         {"http://localhost:8080", "http://[::1]:9", "https://a.test:8443/v1/"}) {
        std::map<std::string, std::string> values = {{"MURNAVEL_BACKEND_URL", value}};
        EXPECT_TRUE(read_service_settings(lookup_in(values))) << value;
    }
}

TEST(ServiceSettings, EachOriginEntersConnectSrcExactlyOnce) {
    // The same origin is passed here twice, once on its own and once in the connect list;
    // connect-src must end with the loopback origin and list the repeated one only once.
    ServiceDomains services{
        "b.test", "i.test", "https://o.test", {"http://127.0.0.1:4100", "https://o.test"}};
    auto policy = content_security_policy(services);
    ASSERT_TRUE(policy) << policy.error();
    const auto& connect = policy->at("connect-src");
    EXPECT_EQ(connect.back(), "http://127.0.0.1:4100");
    EXPECT_EQ(std::count(connect.begin(), connect.end(), "https://o.test"), 1);

    // An origin with a wildcard host refuses the whole policy, naming the bad origin in the
    // message.
    services.connect_origins = {"https://*.evil.test"};
    auto refused = content_security_policy(services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "content security policy: invalid connect origin `https://*.evil.test`");
    // An origin that carries a path is refused as well.
    services.connect_origins = {"https://a.test/path"};
    EXPECT_FALSE(content_security_policy(services));
}

}  // namespace
}  // namespace app_context
