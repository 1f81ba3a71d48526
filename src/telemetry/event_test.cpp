#include "telemetry/event.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/parse_strict.h"

namespace telemetry {
namespace {

using namespace std::chrono;

TelemetryEvent at(UtcTime time) {
    auto event = TelemetryEvent::make(TelemetryEventType::ModelLoadFailed, TelemetrySeverity::Error,
                                      "load failed");
    event.timestamp = time;
    return event;
}

const UtcTime kBase = sys_days{2026y / 3 / 5} + 14h + 7min + 9s;

TEST(TelemetryEvent, TimestampUsesFewestExactFractionDigits) {
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    const Case cases[] = {
        {0ns, "2026-03-05T14:07:09Z"},
        {123ms, "2026-03-05T14:07:09.123Z"},
        {120ms, "2026-03-05T14:07:09.120Z"},
        {123456us, "2026-03-05T14:07:09.123456Z"},
        {123456789ns, "2026-03-05T14:07:09.123456789Z"},
        {1ns, "2026-03-05T14:07:09.000000001Z"},
    };
    for (const auto& c : cases) {
        auto json = to_json(at(kBase + c.fraction));
        EXPECT_EQ(json["timestamp"], c.text);
        auto back = event_from_json(nlohmann::json::parse(json.dump())).value();
        EXPECT_EQ(back.timestamp, kBase + c.fraction) << c.text;
    }
}

TEST(TelemetryEvent, KeysInOrderAndAbsentOptionalsLeftOut) {
    auto bare = at(kBase);
    bare.platform_version.reset();
    bare.architecture.reset();
    auto keys_of = [](const TelemetryEvent& event) {
        std::vector<std::string> keys;
        const auto json = to_json(event);
        for (const auto& [key, value] : json.items()) keys.push_back(key);
        return keys;
    };
    auto keys = keys_of(bare);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "timestamp", "event_type", "severity", "message",
                                        "app_version", "platform", "synced", "sync_attempts"}));

    auto full =
        at(kBase).with_component("llm").with_context("model", "a").with_context("model", "b");
    full.error_code = "E42";
    full.stack_trace = "frame";
    full.platform_version = "12";
    keys = keys_of(full);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "timestamp", "event_type", "severity", "message", "error_code",
                        "component", "context", "stack_trace", "app_version", "platform",
                        "platform_version", "architecture", "synced", "sync_attempts"}));
    EXPECT_EQ(full.context.at("model"), "b");
    EXPECT_EQ(event_from_json(nlohmann::json::parse(to_json(full).dump())).value(), full);
    EXPECT_EQ(event_from_json(nlohmann::json::parse(to_json(bare).dump())).value(), bare);
}

TEST(TelemetryEvent, ReadingAppliesDefaultsAndRefusesBadObjects) {
    const std::string minimal =
        R"({"id":"x","timestamp":"2026-03-05T16:07:09+02:00","event_type":"app_started",)"
        R"("severity":"info","message":"m","app_version":"1.5.19","platform":"linux","extra":1})";
    auto event = event_from_json(json::parse_strict(minimal).value()).value();
    EXPECT_FALSE(event.synced);
    EXPECT_EQ(event.sync_attempts, 0u);
    EXPECT_TRUE(event.context.empty());
    EXPECT_FALSE(event.component);
    EXPECT_EQ(event.timestamp, kBase);  // the offset is converted to UTC

    struct Case {
        std::string from, to;
    };
    const Case refused[] = {
        {R"("event_type":"app_started")", R"("event_type":"App_Started")"},
        {R"("event_type":"app_started")", R"("event_type":"app_stopped")"},
        {R"("severity":"info")", R"("severity":"INFO")"},
        {R"("message":"m",)", ""},
        {R"("platform":"linux")", R"("platform":7)"},
    };
    for (const auto& c : refused) {
        auto text = minimal;
        text.replace(text.find(c.from), c.from.size(), c.to);
        EXPECT_FALSE(event_from_json(json::parse_strict(text).value())) << text;
    }
    EXPECT_FALSE(json::parse_strict(R"({"id":"a","id":"b"})"));
}

TEST(TelemetryEvent, ParsesEveryNameItWritesAndNothingElse) {
    for (int i = 0; i <= static_cast<int>(TelemetryEventType::GenericError); ++i) {
        auto type = static_cast<TelemetryEventType>(i);
        EXPECT_EQ(parse_event_type(to_string(type)).value(), type);
    }
    EXPECT_EQ(to_string(TelemetryEventType::OllamaStartFailed), "ollama_start_failed");
    EXPECT_EQ(to_string(TelemetryEventType::GenericError), "generic_error");
    EXPECT_EQ(to_string(TelemetryEventType::FeatureUsed), "feature_used");
    for (const char* bad : {"", "feature used", "FEATURE_USED", "feature_used "})
        EXPECT_FALSE(parse_event_type(bad)) << bad;
}

TEST(TelemetryEvent, ConstructorsFillBuildFacts) {
    auto a = TelemetryEvent::info(TelemetryEventType::AppStarted, "started");
    auto b = TelemetryEvent::info(TelemetryEventType::AppStarted, "started");
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_EQ(a.severity, TelemetrySeverity::Info);
    EXPECT_EQ(a.platform, "linux");
    EXPECT_EQ(a.app_version, "1.5.19");
    EXPECT_EQ(a.architecture, std::string(build_architecture()));
}

TEST(TelemetryEvent, VersionIdOfOsRelease) {
    struct Case {
        const char* text;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
        {"VERSION_ID=24.04", "24.04"},
        {"VERSION_ID='3.19'\n", "3.19"},
        {"VERSION=\"12 (bookworm)\"\n", std::nullopt},
        {"VERSION_ID=\"\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(version_id_of(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace telemetry
