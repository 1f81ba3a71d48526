#include "telemetry/consent.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

using namespace std::chrono;

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern =
            (std::filesystem::temp_directory_path() / "telemetry-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir / "Murnavel" / "telemetry-settings.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write_text(const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::string file_text() const {
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::filesystem::path dir, path;
};

TEST_F(SettingsFile, FirstStartWritesNewSettings) {
    auto settings = TelemetrySettings::load(path);
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.installation_id.size(), 36u);
    EXPECT_EQ(file_text(), R"({
  "enabled": false,
  "installation_id": ")" + settings.installation_id +
                               R"(",
  "include_debug_events": false,
  "last_sync_sequence": 0
})");
    EXPECT_EQ(TelemetrySettings::load(path), settings);
}

TEST_F(SettingsFile, PartialFilesLoadWithDefaultsAndStayAsTheyAre) {
    const std::string cases[] = {
        R"({"enabled":true})",
        R"({"enabled":true,"consent_timestamp":null,"consent_version":null,"future":[1]})",
    };
    for (const auto& text : cases) {
        write_text(text);
        auto settings = TelemetrySettings::load(path);
        EXPECT_TRUE(settings.enabled) << text;
        EXPECT_EQ(settings.installation_id, "") << text;
        EXPECT_FALSE(settings.consent_timestamp) << text;
        EXPECT_EQ(file_text(), text);
    }
}

TEST_F(SettingsFile, UnparsableFilesAreReplacedByNewSettings) {
    const std::string cases[] = {
        "not json",
        R"({"enabled":"yes","installation_id":"keep"})",
        R"({"enabled":true,"enabled":true,"installation_id":"keep"})",
        R"({"enabled":true,"installation_id":"keep","last_sync_sequence":-1})",
        R"({"enabled":true,"installation_id":"keep")",
    };
    for (const auto& text : cases) {
        write_text(text);
        auto settings = TelemetrySettings::load(path);
        EXPECT_FALSE(settings.enabled) << text;
        EXPECT_EQ(settings.installation_id.size(), 36u) << text;
        EXPECT_EQ(TelemetrySettings::load(path), settings) << text;
    }
}

TEST_F(SettingsFile, EnableStampsAndDisableKeepsTheStamps) {
    auto settings = TelemetrySettings::load(path);
    const auto first = sys_days{2026y / 1 / 2} + 3h;
    settings.enable(first);
    ASSERT_TRUE(settings.save(path));
    EXPECT_EQ(settings.consent_timestamp, "2026-01-02T03:00:00+00:00");
    EXPECT_EQ(settings.consent_version, "1.5.19");
    settings.enable(first + 1500ms);
    EXPECT_EQ(settings.consent_timestamp, "2026-01-02T03:00:01.500+00:00");

    settings.enabled = false;
    ASSERT_TRUE(settings.save(path));
    auto file = nlohmann::json::parse(file_text());
    EXPECT_EQ(file["enabled"], false);
    EXPECT_EQ(file["consent_timestamp"], "2026-01-02T03:00:01.500+00:00");
    EXPECT_EQ(file["consent_version"], "1.5.19");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(SettingsFile, SaveReportsAFolderThatCannotBeMade) {
    write_text("");
    auto blocked = path / "below-a-file" / "telemetry-settings.json";
    auto saved = TelemetrySettings::fresh().save(blocked);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Failed to create settings directory: "));
}

}  // namespace
}  // namespace telemetry
