#include "dictation/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/repositories/user_preferences.h"
#include "dictation/dictation.h"
#include "dictation/hotkey.h"
#include "dictation/overlay.h"
#include "dictation/prefs.h"
#include "dictation/session.h"
#include "dictation/tests/fakes.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"
#include "testing/test_paths.h"

namespace dictation {
namespace {

using database::repositories::UserPreferencesRepository;
using testing_support::eventually;

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        session::reset_for_tests();
        hotkey::reset_for_tests();
        set_shortcut_host(shortcuts);
        set_desktop(fake_desktop);
        register_commands(harness.table);
        harness.record("dictation-state");
    }
    void TearDown() override {
        (void)harness.call("dictation_set_enabled", {{"enabled", false}});
        PAUSED_UNTIL = 0;
        set_shortcut_host(nullptr);
        set_desktop(nullptr);
    }
    std::optional<std::string> stored(std::string_view key) {
        auto value = UserPreferencesRepository::get(state->db_manager.pool(), key);
        return value ? *value : std::nullopt;
    }
    testing_support::TempDir dir;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(dir.path());
    std::shared_ptr<testing::FakeShortcuts> shortcuts = std::make_shared<testing::FakeShortcuts>();
    std::shared_ptr<testing::FakeDesktop> fake_desktop = std::make_shared<testing::FakeDesktop>();
};

TEST_F(CommandsTest, FreshConfig) {
    auto config = harness.call("dictation_get_config");
    ASSERT_TRUE(config.ok) << config.value;
    EXPECT_EQ(config.value.dump(),
              nlohmann::json::parse(
                  R"({"enabled":false,"available":true,"settings":{"hotkey":"F9","mode":"toggle",)"
                  R"("language":"en","mic_device":null,"screen_context_enabled":false,)"
                  R"("screen_context_exclusions":["1Password","Keychain Access"]},)"
                  R"("widget_position":null,"onboarding_completed":false})")
                  .dump());
    auto state_reply = harness.call("dictation_get_state");
    EXPECT_EQ(state_reply.value, nlohmann::json::parse(R"({"state":"idle","enabled":false})"));
}

TEST_F(CommandsTest, EnableRegistersTheStoredShortcutAndDisableRemovesIt) {
    ASSERT_TRUE(harness.call("dictation_set_enabled", {{"enabled", true}}).ok);
    EXPECT_EQ(stored(prefs::kEnabledKey), "true");
    EXPECT_TRUE(RUNTIME_ENABLED.load());
    EXPECT_EQ(shortcuts->registered(), std::vector<std::string>{"F9"});
    EXPECT_TRUE(fake_desktop->following) << "the focus is followed while dictation is on";
    EXPECT_EQ(harness.call("dictation_get_state").value["enabled"], true);

    // While on, new settings re-register; a refused one keeps the stored record.
    auto changed =
        harness.call("dictation_set_settings",
                     {{"settings", {{"hotkey", "Alt+Space"}, {"mode", "push_to_talk"}}}});
    ASSERT_TRUE(changed.ok) << changed.value;
    EXPECT_EQ(shortcuts->registered(), std::vector<std::string>{"Alt+space"});
    EXPECT_EQ(prefs::get_settings(state->db_manager.pool()).mode,
              prefs::ActivationMode::PushToTalk);
    shortcuts->taken = {"F2"};
    auto refused = harness.call("dictation_set_settings", {{"settings", {{"hotkey", "F2"}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(prefs::get_settings(state->db_manager.pool()).hotkey, "Alt+Space");
    EXPECT_EQ(shortcuts->registered(), std::vector<std::string>{"Alt+space"});

    ASSERT_TRUE(harness.call("dictation_set_enabled", {{"enabled", false}}).ok);
    EXPECT_FALSE(RUNTIME_ENABLED.load());
    EXPECT_TRUE(shortcuts->registered().empty());
    EXPECT_EQ(hotkey::current_hotkey_display(), std::nullopt);
    EXPECT_FALSE(fake_desktop->following);
}

TEST_F(CommandsTest, SettingsValidation) {
    auto empty = harness.call("dictation_set_settings", {{"settings", {{"hotkey", ""}}}});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.value, "Shortcut cannot be empty");
    EXPECT_EQ(stored(prefs::kSettingsKey), std::nullopt);
    auto bad_mode = harness.call("dictation_set_settings", {{"settings", {{"mode", "Toggle"}}}});
    EXPECT_FALSE(bad_mode.ok);
    // Off: a shortcut someone else holds is stored; enabling still succeeds.
    shortcuts->taken = {"F3"};
    ASSERT_TRUE(harness.call("dictation_set_settings", {{"settings", {{"hotkey", "F3"}}}}).ok);
    EXPECT_EQ(
        *stored(prefs::kSettingsKey),
        R"({"hotkey":"F3","mode":"toggle","language":"en","mic_device":null,)"
        R"("screen_context_enabled":false,"screen_context_exclusions":["1Password","Keychain Access"]})");
    ASSERT_TRUE(harness.call("dictation_set_enabled", {{"enabled", true}}).ok);
    EXPECT_TRUE(RUNTIME_ENABLED.load());
    EXPECT_TRUE(shortcuts->registered().empty());
}

TEST_F(CommandsTest, PauseAndResume) {
    ASSERT_TRUE(harness.call("dictation_set_enabled", {{"enabled", true}}).ok);
    const auto now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    ASSERT_TRUE(harness.call("dictation_pause", {{"minutes", 60}}).ok);
    EXPECT_FALSE(RUNTIME_ENABLED.load());
    EXPECT_GE(PAUSED_UNTIL.load(), now + 3600);
    EXPECT_LE(PAUSED_UNTIL.load(), now + 3601);
    EXPECT_EQ(harness.call("dictation_get_config").value["enabled"], true);
    ASSERT_TRUE(harness.call("dictation_resume").ok);
    EXPECT_EQ(PAUSED_UNTIL.load(), 0u);
    EXPECT_TRUE(RUNTIME_ENABLED.load());

    // Zero minutes: off and at once on again.
    ASSERT_TRUE(harness.call("dictation_pause", {{"minutes", 0}}).ok);
    EXPECT_TRUE(eventually([] { return RUNTIME_ENABLED.load() && PAUSED_UNTIL.load() == 0; }));

    // A huge pause saturates instead of wrapping round to a pause already over.
    ASSERT_TRUE(harness.call("dictation_pause", {{"minutes", UINT64_MAX}}).ok);
    EXPECT_GT(PAUSED_UNTIL.load(), now + (std::uint64_t(1) << 62));
    EXPECT_FALSE(RUNTIME_ENABLED.load());
    EXPECT_EQ(pause_seconds(UINT64_MAX).count(), INT64_MAX);
    EXPECT_EQ(pause_seconds(2).count(), 120);
}

TEST_F(CommandsTest, TrayCommands) {
    // Stored off at start-up: init only listens.
    init(harness.app);
    ASSERT_TRUE(harness.call("dictation_set_enabled", {{"enabled", true}}).ok);
    harness.events.emit("dictation-tray-command", nlohmann::json("pause_1h"));
    ASSERT_TRUE(eventually([] { return PAUSED_UNTIL.load() != 0 && !RUNTIME_ENABLED.load(); }));
    harness.events.emit("dictation-tray-command", nlohmann::json("\"resume\""));
    ASSERT_TRUE(eventually([] { return PAUSED_UNTIL.load() == 0 && RUNTIME_ENABLED.load(); }));
}

TEST_F(CommandsTest, WidgetPositionOnboardingAndAuth) {
    EXPECT_FALSE(harness.call("dictation_set_widget_position", {{"position", {{"x", 1}}}}).ok);
    ASSERT_TRUE(
        harness.call("dictation_set_widget_position", {{"position", {{"x", 1.5}, {"y", 2}}}}).ok);
    EXPECT_EQ(harness.call("dictation_get_config").value["widget_position"],
              nlohmann::json::parse(R"({"x":1.5,"y":2.0})"));
    ASSERT_TRUE(harness.call("dictation_set_onboarding_completed", {{"completed", true}}).ok);
    EXPECT_EQ(harness.call("dictation_get_config").value["onboarding_completed"], true);

    EXPECT_FALSE(harness.call("dictation_set_auth", {{"auth", {{"backend_url", "x"}}}}).ok);
    EXPECT_FALSE(session::has_auth());
    ASSERT_TRUE(
        harness
            .call("dictation_set_auth",
                  {{"auth", {{"backend_url", "https://b"}, {"api_key", "k"}, {"jwt", "t"}}}})
            .ok);
    EXPECT_TRUE(session::has_auth());
    ASSERT_TRUE(harness.call("dictation_set_auth", {{"auth", nullptr}}).ok);
    EXPECT_FALSE(session::has_auth());
    ASSERT_TRUE(harness.call("dictation_set_auth", nlohmann::json::object()).ok);
    EXPECT_EQ(harness.call("dictation_check_accessibility_permission").value, true);
    // The session commands answer null.
    EXPECT_EQ(harness.call("dictation_toggle").value, nullptr);
}

TEST(OverlayGeometry, ClampingAndThePillBesideTheWidget) {
    const std::vector<overlay::Monitor> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        double x, y, w, h;
        std::pair<double, double> expected;
    };
    const Case cases[] = {
        {1800, 500, 500, 88, {1420, 500}},   // right edge of the first monitor
        {2000, 900, 500, 88, {2000, 900}},   // on the second monitor
        {3300, 2000, 48, 48, {1872, 1032}},  // outside every monitor: the first one's edge
        {-50, -50, 48, 48, {0, 0}},
        {10, 10, 4000, 3000, {0, 0}},  // larger than the monitor
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay::clamp_to_monitors(two, c.x, c.y, c.w, c.h), c.expected) << c.x;
    EXPECT_EQ(overlay::clamp_to_monitors({}, 5, 6, 1, 1), std::make_pair(5.0, 6.0));
    // Widget at the left edge of the second monitor: the pill's corner falls on the first.
    auto wished = overlay::pill_position_for_widget({1930, 500});
    EXPECT_EQ(wished, std::make_pair(1704.0, 460.0));
    EXPECT_EQ(overlay::clamp_to_monitors(two, wished.first, wished.second, 500, 88),
              std::make_pair(1420.0, 460.0));
    EXPECT_EQ(overlay::default_position(overlay::Monitor{0, 0, 1920, 1080}, 48, 48),
              std::make_pair(936.0, 972.0));
    EXPECT_EQ(overlay::default_position(std::nullopt, 500, 88), std::make_pair(100.0, 100.0));
}

}  // namespace
}  // namespace dictation
