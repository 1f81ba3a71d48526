#include "dictation/hotkey.h"

#include <gtest/gtest.h>

#include "cloud_streaming/tests/fake_peer.h"
#include "dictation/session.h"
#include "dictation/tests/fakes.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"

namespace dictation::hotkey {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

TEST(ParseShortcut, TheGrammar) {
    struct Case {
        std::string text;
        std::string accelerator;  // empty: refused
    };
    const Case cases[] = {
        {"F9", "F9"},
        {"f24", "F24"},
        {"Alt+Space", "Alt+space"},
        {"Ctrl+Alt+D", "Control+Alt+d"},
        {" ctrl + alt + KeyD ", "Control+Alt+d"},
        {"CommandOrControl+Shift+D", "Control+Shift+d"},
        {"CmdOrCtrl+1", "Control+1"},
        {"CommandOrCtrl+Digit1", "Control+1"},
        {"CmdOrControl+ArrowUp", "Control+Up"},
        {"Option+Backquote", "Alt+grave"},
        {"Command+Esc", "Super+Escape"},
        {"Cmd+Super+,", "Super+comma"},
        {"Shift+/", "Shift+slash"},
        {"Ctrl++", "Control+plus"},
        {"Up", "Up"},
        {"Escape", "Escape"},
        {"F25", ""},
        {"Hyper+D", ""},
        {"Ctrl+", ""},
        {"KeyDD", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text);
        if (c.accelerator.empty()) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(parsed->accelerator(), c.accelerator) << c.text;
        }
    }
}

TEST(ValidateHotkey, Messages) {
    EXPECT_EQ(validate_hotkey("   ").error(), "Shortcut cannot be empty");
    EXPECT_EQ(validate_hotkey("Ctrl+Nope").error(),
              "Invalid shortcut 'Ctrl+Nope': unknown key `Nope`");
}

class HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        session::reset_for_tests();
        reset_for_tests();
        set_shortcut_host(shortcuts);
        set_desktop(std::make_shared<testing::FakeDesktop>());
        RUNTIME_ENABLED = true;
        harness.record("dictation-error");
        harness.record("dictation-state");
    }
    void TearDown() override {
        unregister_hotkey(harness.app);
        unregister_escape(harness.app);
        RUNTIME_ENABLED = false;
        set_shortcut_host(nullptr);
        set_desktop(nullptr);
    }
    std::size_t errors() {
        std::size_t count = 0;
        for (auto& [name, payload] : harness.recorded()) count += name == "dictation-error";
        return count;
    }
    std::shared_ptr<testing::FakeShortcuts> shortcuts = std::make_shared<testing::FakeShortcuts>();
    testing_support::CommandHarness harness;
};

TEST_F(HotkeyTest, ApplyReplacesAndARefusalKeepsThePrevious) {
    ASSERT_TRUE(apply_hotkey(harness.app, "F9", prefs::ActivationMode::Toggle));
    EXPECT_EQ(shortcuts->registered(), std::vector<std::string>{"F9"});
    EXPECT_EQ(current_hotkey_display(), "F9");
    ASSERT_TRUE(apply_hotkey(harness.app, "F9", prefs::ActivationMode::Toggle)) << "same again";

    shortcuts->taken = {"Control+Alt+d"};
    auto refused = apply_hotkey(harness.app, "Ctrl+Alt+D", prefs::ActivationMode::PushToTalk);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Couldn't register dictation shortcut 'Ctrl+Alt+D': shortcut Control+Alt+d: taken by "
              "another program");
    EXPECT_EQ(shortcuts->registered(), std::vector<std::string>{"F9"});
    EXPECT_EQ(current_hotkey_display(), "F9");

    // A validation failure leaves no shortcut.
    EXPECT_EQ(apply_hotkey(harness.app, " ", prefs::ActivationMode::Toggle).error(),
              "Shortcut cannot be empty");
    EXPECT_TRUE(shortcuts->registered().empty());
    EXPECT_EQ(current_hotkey_display(), std::nullopt);
}

TEST_F(HotkeyTest, EscapeIsInUseWhileASessionShows) {
    register_escape(harness.app);
    register_escape(harness.app);
    EXPECT_EQ(shortcuts->registered(), std::vector<std::string>{"Escape"});
    EXPECT_EQ(apply_hotkey(harness.app, "Esc", prefs::ActivationMode::Toggle).error(),
              "Shortcut 'Esc' is already in use");
    unregister_escape(harness.app);
    EXPECT_TRUE(shortcuts->registered().empty());
}

TEST_F(HotkeyTest, TogglePressesAreDebounced) {
    // Each accepted toggle starts a session that fails at once (no credentials).
    const auto t0 = std::chrono::steady_clock::now();
    handle_hotkey_event_at(harness.app, true, t0);
    handle_hotkey_event_at(harness.app, true, t0 + 200ms);
    handle_hotkey_event_at(harness.app, true, t0 + 300ms);
    handle_hotkey_event_at(harness.app, false, t0 + 310ms);
    ASSERT_TRUE(eventually([&] { return errors() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(errors(), 2u);

    RUNTIME_ENABLED = false;
    handle_hotkey_event_at(harness.app, true, t0 + 1s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(errors(), 2u);
}

TEST_F(HotkeyTest, PushToTalkTapIsOneStartThenOneStop) {
    cloud_streaming::testing::FakePeer peer;
    set_mic_source(std::make_shared<testing::FakeMicSource>());
    ASSERT_TRUE(apply_hotkey(harness.app, "F9", prefs::ActivationMode::PushToTalk));
    session::set_auth(harness.app, AuthConfig{peer.base_url(), "k", "t"});
    // A 1 ms tap with an auto-repeated press: one start, then its stop, in that order.
    ASSERT_TRUE(shortcuts->press("F9", true));
    ASSERT_TRUE(shortcuts->press("F9", true));
    ASSERT_TRUE(shortcuts->press("F9", false));
    auto texts = [&] {
        auto all = peer.connections();
        return all.empty() ? std::vector<std::string>{} : all[0].texts;
    };
    ASSERT_TRUE(eventually([&] { return texts().size() == 1; }));
    peer.send_text(R"({"type":"started"})");
    ASSERT_TRUE(eventually([&] { return texts().size() == 2; }));
    EXPECT_EQ(texts()[1], R"({"type":"finalize"})");
    EXPECT_EQ(session::current_phase(), Phase::Correcting);
    EXPECT_EQ(peer.connection_count(), 1u);
    // A release without an accepted press does nothing.
    handle_hotkey_event(harness.app, false);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(texts().size(), 2u);
    runtime::block_on(session::shutdown(harness.app));
    set_mic_source(nullptr);
}

}  // namespace
}  // namespace dictation::hotkey
