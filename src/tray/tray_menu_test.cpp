#include "tray/tray_menu.h"

#include <gtest/gtest.h>

namespace tray {
namespace {

// One line per entry: "id|label|on", "label|off" for items without id, "---" for separators.
std::vector<std::string> describe(const shell::Menu& menu) {
    std::vector<std::string> lines;
    for (const auto& item : menu) {
        if (item.kind == shell::MenuItem::Kind::Separator) {
            lines.push_back("---");
        } else {
            lines.push_back((item.id.empty() ? "" : item.id + "|") + item.label +
                            (item.enabled ? "|on" : "|off"));
        }
    }
    return lines;
}

const std::vector<std::string> kFixed = {"---", "open_window|Open Main Window|on",
                                         "settings|Settings|on", "---", "quit|Quit|on"};

std::vector<std::string> with_fixed(std::vector<std::string> head) {
    head.insert(head.end(), kFixed.begin(), kFixed.end());
    return head;
}

TEST(TrayMenu, RecordingBlockForEachState) {
    const struct {
        RecordingState state;
        std::vector<std::string> head;
    } cases[] = {
        {RecordingState::Stopped, {"toggle_recording|Start Recording|on"}},
        {RecordingState::Starting, {"🔄 Starting Recording...|off"}},
        {RecordingState::Recording,
         {"pause_recording|⏸ Pause Recording|on", "stop_recording|⏹ Stop Recording|on"}},
        {RecordingState::Pausing, {"⏸ Pausing...|off", "stop_recording|⏹ Stop Recording|on"}},
        {RecordingState::Paused,
         {"resume_recording|▶ Resume Recording|on", "stop_recording|⏹ Stop Recording|on"}},
        {RecordingState::Resuming, {"▶ Resuming...|off", "stop_recording|⏹ Stop Recording|on"}},
        {RecordingState::Stopping, {"⏹ Stopping...|off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(state_name(c.state)));
        EXPECT_EQ(describe(build_menu(c.state, {}, 1000)), with_fixed(c.head));
    }
}

TEST(TrayMenu, DictationOnShowsStatusShortcutRecentAndPause) {
    DictationStatus dictation;
    dictation.runtime_enabled = true;
    dictation.phase = DictationPhase::Listening;
    dictation.hotkey_display = "Ctrl+Space";
    dictation.recent = {{std::string(42, 'a'), std::nullopt, 10000 - 59},
                        {std::string(43, 'b'), "Editor", 10000 - 3600},
                        {"ééééééééééééééééééééééééééééééééééééééééééé", std::nullopt, 10000 - 60}};
    EXPECT_EQ(describe(build_menu(RecordingState::Stopped, dictation, 10000)),
              with_fixed({"toggle_recording|Start Recording|on", "---",
                          "🔴 Murna Dictation — Listening…  (Ctrl+Space)|off",
                          "dictation_toggle|Stop dictating|on", "Recent|off",
                          "“" + std::string(42, 'a') + "” · just now|off",
                          "“" + std::string(42, 'b') + "…” — Editor · 1h ago|off",
                          // 43 two-byte characters: cut by characters, not bytes.
                          "“éééééééééééééééééééééééééééééééééééééééééé…” · 1m ago|off",
                          "dictation_settings|Dictation Settings…|on",
                          "dictation_pause_1h|Pause for 1 hour|on"}));
}

TEST(TrayMenu, PausedDictationHidesToggleAndShortcutAndOffersResume) {
    DictationStatus dictation;
    dictation.paused_until = 5000;
    dictation.hotkey_display = "Ctrl+Space";
    EXPECT_EQ(
        describe(build_menu(RecordingState::Stopped, dictation, 1000)),
        with_fixed(
            {"toggle_recording|Start Recording|on", "---", "🟡 Murna Dictation — Paused|off",
             "dictation_settings|Dictation Settings…|on", "dictation_resume|Resume dictation|on"}));
    // A pause that has run out counts as no pause: dictation off, no block.
    EXPECT_EQ(describe(build_menu(RecordingState::Stopped, dictation, 5000)),
              with_fixed({"toggle_recording|Start Recording|on"}));
}

TEST(TrayMenu, DictationStatusLines) {
    const struct {
        DictationPhase phase;
        DictationErrorKind kind;
        std::string line;
        std::string toggle;
    } cases[] = {
        {DictationPhase::Idle, DictationErrorKind::None,
         "🟢 Murna Dictation — Ready in every app", "Start dictating"},
        {DictationPhase::Done, DictationErrorKind::None,
         "🟢 Murna Dictation — Ready in every app", "Start dictating"},
        {DictationPhase::Correcting, DictationErrorKind::None, "🔵 Murna Dictation — Polishing…",
         "Stop dictating"},
        {DictationPhase::Error, DictationErrorKind::None, "🔴 Murna Dictation — Error",
         "Start dictating"},
        {DictationPhase::Error, DictationErrorKind::Other, "🔴 Murna Dictation — Error",
         "Start dictating"},
        {DictationPhase::Error, DictationErrorKind::MicPermission,
         "🔴 Murna Dictation — Microphone access needed", "Start dictating"},
        {DictationPhase::Error, DictationErrorKind::Accessibility,
         "🟡 Murna Dictation — Permission needed", "Start dictating"},
        {DictationPhase::Error, DictationErrorKind::Offline, "🟡 Murna Dictation — Offline",
         "Start dictating"},
        {DictationPhase::Error, DictationErrorKind::SignedOut,
         "🟡 Murna Dictation — Signed out", "Start dictating"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DictationStatus dictation;
        dictation.runtime_enabled = true;
        dictation.phase = c.phase;
        dictation.error_kind = c.kind;
        auto menu = build_menu(RecordingState::Stopped, dictation, 1000);
        ASSERT_GE(menu.size(), 4u);
        EXPECT_EQ(menu[2].label, c.line);
        EXPECT_EQ(menu[3].label, c.toggle);
    }
}

TEST(TrayMenu, FormatMinutesAgo) {
    const struct {
        std::uint64_t elapsed;
        std::string text;
    } cases[] = {{0, "just now"},  {59, "just now"}, {60, "1m ago"},    {3599, "59m ago"},
                 {3600, "1h ago"}, {7199, "1h ago"}, {86400, "24h ago"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(format_minutes_ago(100000 - c.elapsed, 100000), c.text);
    }
    EXPECT_EQ(format_minutes_ago(100500, 100000), "just now");  // a time in the future
}

}  // namespace
}  // namespace tray
