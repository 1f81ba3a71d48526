#include "dictation/atspi/focused_context.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/atspi/bus.h"
#include "dictation/atspi/focus_follower.h"
#include "dictation/tests/focus_window.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"

// X11 last: its macros break the headers above.
#include <X11/Xlib.h>

namespace dictation::atspi {
namespace {

using testing_support::eventually;
using Context = std::optional<FocusedContext>;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

bool same(const Context& got, const Context& want) {
    if (!got || !want) return bool(got) == bool(want);
    return got->text == want->text && got->kind == want->kind;
}

std::string show(const Context& context) {
    return context ? context->kind + ": " + context->text : "none";
}

TEST(ChooseContext, SelectionThenValueAndNeverAPassword) {
    const std::string long_selection = "x" + repeat("ab", 2500);  // 5001 characters
    const std::string tail_of_long = long_selection.substr(long_selection.size() - 2000);
    const std::string wide = repeat("\u00e9", 2001);  // two bytes each
    struct Case {
        const char* what;
        ElementTexts texts;
        Context want;
    };
    const Case cases[] = {
        {"selection wins", {false, "picked", "whole field"}, FocusedContext{"picked", "selection"}},
        {"blank selection falls to the value",
         {false, " \n\u3000", "whole field"},
         FocusedContext{"whole field", "focused_field"}},
        {"value kept untrimmed",
         {false, std::nullopt, "  padded "},
         FocusedContext{"  padded ", "focused_field"}},
        {"only white space", {false, "\t", " \u00a0 "}, std::nullopt},
        {"nothing", {false, std::nullopt, std::nullopt}, std::nullopt},
        {"password", {true, "secret", "secret"}, std::nullopt},
        {"long selection keeps its end",
         {false, long_selection, "v"},
         FocusedContext{tail_of_long, "selection"}},
        {"cut by characters, not bytes",
         {false, std::nullopt, wide},
         FocusedContext{wide.substr(2), "focused_field"}},
    };
    for (const auto& c : cases) {
        auto got = choose_context(c.texts);
        EXPECT_TRUE(same(got, c.want)) << c.what << ": " << show(got);
    }
}

TEST(FocusedContextNoBus, NoSessionBusGivesNoContextQuickly) {
    testing_support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS",
                                       "unix:path=/nonexistent/murnavel-no-bus");
    testing_support::ScopedEnv a11y("AT_SPI_BUS_ADDRESS", std::nullopt);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_focused_context(0));
    EXPECT_FALSE(read_focused_context(1));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

// A window of another process (tests/focus_window.py), read over a real accessibility bus.
class FocusedContextOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("MURNAVEL_TEST_A11Y_BUS"))
            GTEST_SKIP() << "needs the accessibility bus: run under with_a11y_bus.sh (ctest does)";
    }
};

TEST_F(FocusedContextOnBus, ReadsTheFocusedEntryOfAnotherApplication) {
    const std::string long_text = "start " + repeat("0123456789", 500);
    struct Case {
        const char* mode;
        std::string text;
        bool by_pid;
        Context want;
    };
    const Case cases[] = {
        {"entry", "Dear team, the meeting moved", true,
         FocusedContext{"Dear team, the meeting moved", "focused_field"}},
        {"select", "Dear team, the meeting moved", true,
         FocusedContext{"team, the meeting moved", "selection"}},
        {"select", long_text, false,
         FocusedContext{long_text.substr(long_text.size() - 2000), "selection"}},
        {"password", "hunter2", true, std::nullopt},
        {"entry", "   ", true, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::FocusWindow window(c.mode, c.text);
        ASSERT_TRUE(window.ready()) << c.mode << ": the window did not take the focus";
        auto got = read_focused_context(c.by_pid ? window.pid() : 0);
        EXPECT_TRUE(same(got, c.want)) << c.mode << " " << c.text.size() << ": " << show(got);
    }
    EXPECT_FALSE(read_focused_context(0)) << "no window is active any more";
}

TEST_F(FocusedContextOnBus, TheFollowerForgetsAnApplicationThatLeavesTheBus) {
    follow_focus(true);
    ASSERT_TRUE(eventually(is_following_focus));
    std::vector<std::string> names;
    {
        testing::FocusWindow window("entry", "kept");
        ASSERT_TRUE(window.ready());
        names = window.bus_names();
        ASSERT_FALSE(names.empty());
        EXPECT_TRUE(window.wait_followed()) << "the window's focus is followed";
    }
    EXPECT_TRUE(eventually([&] { return !remembered_focus(names); }))
        << "the window's process ended";
    follow_focus(false);
}

// An application that stops answering is asked nothing more once a call to it ran out: the
// read gives up after about one call's limit instead of trying the remembered element's texts
// one call after another. Once it answers again, the next read has its text.
TEST_F(FocusedContextOnBus, AStoppedApplicationCostsOneCallsLimit) {
    follow_focus(true);
    ASSERT_TRUE(eventually(is_following_focus));
    testing::FocusWindow window("entry", "still here");
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(window.wait_followed());
    ASSERT_EQ(::kill(window.pid(), SIGSTOP), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_focused_context(window.pid()));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    ASSERT_EQ(::kill(window.pid(), SIGCONT), 0);
    auto got = read_focused_context(window.pid());
    EXPECT_TRUE(same(got, FocusedContext{"still here", "focused_field"})) << show(got);
    follow_focus(false);
}

// A held shortcut key's grab takes the keyboard, and with it the focus the window reports;
// the element it last reported focused is what the user still works in.
TEST_F(FocusedContextOnBus, UnderAKeyboardGrabTheFollowedFocusIsRead) {
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    auto grab = [x] {
        const bool grabbed = XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync,
                                           GrabModeAsync, CurrentTime) == GrabSuccess;
        XSync(x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the focus goes out
        return grabbed;
    };
    auto ungrab = [x] {
        XUngrabKeyboard(x, CurrentTime);
        XSync(x, False);
    };
    struct Case {
        const char* mode;
        Context want;
    };
    const Case cases[] = {
        {"select", FocusedContext{"team, the meeting moved", "selection"}},
        {"entry", FocusedContext{"Dear team, the meeting moved", "focused_field"}},
        {"password", std::nullopt},
    };
    follow_focus(true);
    ASSERT_TRUE(eventually(is_following_focus));
    for (const auto& c : cases) {
        testing::FocusWindow window(c.mode, "Dear team, the meeting moved");
        ASSERT_TRUE(window.ready()) << c.mode;
        ASSERT_TRUE(window.wait_followed()) << c.mode;
        ASSERT_TRUE(grab()) << c.mode;
        Context got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        do {
            got = read_focused_context(window.pid());
        } while (c.want && !same(got, c.want) && std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(same(got, c.want)) << c.mode << ": " << show(got);
        ungrab();
    }
    follow_focus(false);

    testing::FocusWindow window("entry", "Dear team, the meeting moved");
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(grab());
    EXPECT_FALSE(read_focused_context(window.pid()))
        << "without the follower the grab hides the focus";
    ungrab();
    XCloseDisplay(x);
}

}  // namespace
}  // namespace dictation::atspi
