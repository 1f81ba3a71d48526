#include "telemetry/scrubber.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

constexpr const char* kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

TEST(Scrubber, RedactsSecretsAndKeepsTheRest) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Authorization: Bearer abc.def-123", "Authorization: [redacted]"},
        {"authorization=Basic dXNlcjpwYXNz", "authorization=[redacted]"},
        {R"({"Authorization": "tok123"})", R"({"Authorization": "[redacted]"})"},
        {"sent bearer abc123== to the proxy", "sent Bearer [redacted] to the proxy"},
        {"X-Api-Key: k-123456", "X-Api-Key: [redacted]"},
        {"GET https://h/cb?code=XYZ&state=1&token=t0k",
         "GET https://h/cb?code=[redacted]&state=1&token=[redacted]"},
        {"u?access_token=a&refresh_token=r#key=q",
         "u?access_token=[redacted]&refresh_token=[redacted]#key=[redacted]"},
        {"u?monkey=banana&keys=2", "u?monkey=banana&keys=2"},
        {std::string("session ") + kJwt + " expired", "session [redacted] expired"},
        {"key sk-abcdefghijklmnop1234 failed", "key [redacted] failed"},
        {"AKIAABCDEFGHIJKLMNOP and ghp_abcdefghijklmnopqrstuvwx", "[redacted] and [redacted]"},
        {"hf_abcdefghijklmnopqrstuv", "[redacted]"},
        {"model load failed: out of memory (code 12)",
         "model load failed: out of memory (code 12)"},
        {"task-runner sk-short", "task-runner sk-short"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in;
}

TEST(Scrubber, EventAndJsonAreScrubbedThroughout) {
    auto event = TelemetryEvent::make(TelemetryEventType::ApiRequestFailed,
                                      TelemetrySeverity::Error, "401 for Bearer s3cret")
                     .with_context("authorization", "plain-secret")
                     .with_context("url", "https://api/x?key=abc")
                     .with_component("cloud");
    event.error_code = "sk-abcdefghijklmnop1234";
    event.stack_trace = std::string("at ") + kJwt;
    scrub_event(event);
    const auto text = to_json(event).dump();
    for (const char* secret : {"s3cret", "plain-secret", "abc\"", "sk-abc", "eyJ"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_EQ(event.context.at("authorization"), "[redacted]");
    EXPECT_EQ(event.context.at("url"), "https://api/x?key=[redacted]");
    EXPECT_EQ(event.component, "cloud");

    auto props = nlohmann::json::parse(R"({"token":"t","nested":[{"note":"Bearer abc"}],
        "count":3,"url":"a?code=1"})");
    scrub_json(props);
    EXPECT_EQ(
        props.dump(),
        R"({"count":3,"nested":[{"note":"Bearer [redacted]"}],"token":"[redacted]","url":"a?code=[redacted]"})");
}

}  // namespace
}  // namespace telemetry
