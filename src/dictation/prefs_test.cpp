#include "dictation/prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/repositories/user_preferences.h"
#include "testing/command_harness.h"
#include "testing/test_paths.h"

namespace dictation::prefs {
namespace {

using database::repositories::UserPreferencesRepository;

class PrefsTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(dir.path());
    const database::Pool& pool() { return state->db_manager.pool(); }
    void store(std::string_view key, std::string_view value) {
        ASSERT_TRUE(UserPreferencesRepository::set(pool(), key, value));
    }
};

TEST_F(PrefsTest, EnabledOnlyForTheExactText) {
    EXPECT_FALSE(get_enabled(pool()));
    for (const char* text : {"TRUE", " true", "1", "yes"}) {
        store(kEnabledKey, text);
        EXPECT_FALSE(get_enabled(pool())) << text;
    }
    store(kEnabledKey, "true");
    EXPECT_TRUE(get_enabled(pool()));
}

TEST_F(PrefsTest, SettingsReadingsFallBackWhole) {
    struct Case {
        std::optional<std::string> stored;
        DictationSettings expected;
    };
    DictationSettings push;
    push.mode = ActivationMode::PushToTalk;
    const Case cases[] = {
        {std::nullopt, {}},
        {"{}", {}},
        {"not json", {}},
        {R"({"mode":"push_to_talk"})", push},
        {R"({"mode":"Toggle","hotkey":"F2"})", {}},
        {R"({"hotkey":"F2","hotkey":"F3"})", {}},
    };
    for (const auto& c : cases) {
        if (c.stored) store(kSettingsKey, *c.stored);
        EXPECT_EQ(get_settings(pool()), c.expected) << c.stored.value_or("(absent)");
    }
}

TEST_F(PrefsTest, SettingsWriteEveryKeyInOrder) {
    DictationSettings settings;
    settings.mic_device = "USB Mic";
    ASSERT_TRUE(set_settings(pool(), settings));
    auto stored = UserPreferencesRepository::get(pool(), kSettingsKey);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, R"({"hotkey":"F9","mode":"toggle","language":"en","mic_device":"USB Mic",)"
                        R"("screen_context_enabled":false,)"
                        R"("screen_context_exclusions":["1Password","Keychain Access"]})");
    EXPECT_EQ(get_settings(pool()), settings);
    auto bad = decode_settings(nlohmann::json::parse(R"({"mode":"Toggle"})"));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("push_to_talk"), std::string::npos) << bad.error();
}

TEST_F(PrefsTest, WidgetPositionNeedsBothKeys) {
    EXPECT_EQ(get_widget_position(pool()), std::nullopt);
    store(kWidgetPositionKey, R"({"x":3})");
    EXPECT_EQ(get_widget_position(pool()), std::nullopt);
    auto missing = decode_position(nlohmann::json::parse(R"({"x":3})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `y`");
    ASSERT_TRUE(set_widget_position(pool(), {10.5, -4}));
    EXPECT_EQ(get_widget_position(pool()), (WidgetPosition{10.5, -4}));
    auto stored = UserPreferencesRepository::get(pool(), kWidgetPositionKey);
    EXPECT_EQ(**stored, R"({"x":10.5,"y":-4.0})");
}

TEST(Exclusions, SubstringOfNameOrBundleInAnyCase) {
    struct Case {
        std::vector<std::string> list;
        std::optional<std::string> bundle, name;
        bool excluded;
    };
    const auto defaults = default_exclusions();
    const Case cases[] = {
        {defaults, std::nullopt, "1Password 8", true},
        {defaults, "com.1password.app", std::nullopt, true},
        {defaults, "org.gnome.Terminal", "Terminal", false},
        {{"   "}, "x", "y", false},
        {defaults, std::nullopt, std::nullopt, false},
        {{" MAIL "}, "thunderbird-mail", std::nullopt, true},
        {{"KÖLN"}, std::nullopt, "köln viewer", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_app_excluded(c.list, c.bundle, c.name), c.excluded)
            << c.bundle.value_or("-") << " " << c.name.value_or("-");
}

}  // namespace
}  // namespace dictation::prefs
