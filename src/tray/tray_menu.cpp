#include "tray/tray_menu.h"

#include <fmt/format.h>

namespace tray {
namespace {

using shell::MenuItem;

void add_recording_block(shell::Menu& menu, RecordingState state) {
    const auto stop = MenuItem::item("stop_recording", "⏹ Stop Recording");
    switch (state) {
        case RecordingState::Stopped:
            menu.push_back(MenuItem::item("toggle_recording", "Start Recording"));
            break;
        case RecordingState::Starting:
            menu.push_back(MenuItem::disabled("🔄 Starting Recording..."));
            break;
        case RecordingState::Recording:
            menu.push_back(MenuItem::item("pause_recording", "⏸ Pause Recording"));
            menu.push_back(stop);
            break;
        case RecordingState::Pausing:
            menu.push_back(MenuItem::disabled("⏸ Pausing..."));
            menu.push_back(stop);
            break;
        case RecordingState::Paused:
            menu.push_back(MenuItem::item("resume_recording", "▶ Resume Recording"));
            menu.push_back(stop);
            break;
        case RecordingState::Resuming:
            menu.push_back(MenuItem::disabled("▶ Resuming..."));
            menu.push_back(stop);
            break;
        case RecordingState::Stopping:
            menu.push_back(MenuItem::disabled("⏹ Stopping..."));
            break;
    }
}

struct StatusLine {
    std::string_view dot;
    std::string_view text;
};

StatusLine status_line(const DictationStatus& dictation, bool paused) {
    if (paused) return {"🟡", "Paused"};
    switch (dictation.phase) {
        case DictationPhase::Listening:
            return {"🔴", "Listening…"};
        case DictationPhase::Correcting:
            return {"🔵", "Polishing…"};
        case DictationPhase::Error:
            switch (dictation.error_kind) {
                case DictationErrorKind::MicPermission:
                    return {"🔴", "Microphone access needed"};
                case DictationErrorKind::Accessibility:
                    return {"🟡", "Permission needed"};
                case DictationErrorKind::Offline:
                    return {"🟡", "Offline"};
                case DictationErrorKind::SignedOut:
                    return {"🟡", "Signed out"};
                case DictationErrorKind::None:
                case DictationErrorKind::Other:
                    return {"🔴", "Error"};
            }
            break;
        case DictationPhase::Idle:
        case DictationPhase::Done:
            break;
    }
    return {"🟢", "Ready in every app"};
}

// The first 42 characters (code points, not bytes), with "…" when there were more.
std::string shortened(const std::string& text) {
    constexpr std::size_t kLimit = 42;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == kLimit) return text.substr(0, i) + "…";
        ++characters;
    }
    return text;
}

void add_dictation_block(shell::Menu& menu, const DictationStatus& dictation, std::uint64_t now) {
    const bool paused = dictation.paused_until != 0 && now < dictation.paused_until;
    if (!paused && !dictation.runtime_enabled) return;
    menu.push_back(MenuItem::separator());
    const auto status = status_line(dictation, paused);
    if (!paused && dictation.hotkey_display) {
        menu.push_back(MenuItem::disabled(fmt::format("{} Murna Dictation — {}  ({})", status.dot,
                                                      status.text, *dictation.hotkey_display)));
    } else {
        menu.push_back(
            MenuItem::disabled(fmt::format("{} Murna Dictation — {}", status.dot, status.text)));
    }
    if (!paused) {
        const bool active = dictation.phase == DictationPhase::Listening ||
                            dictation.phase == DictationPhase::Correcting;
        menu.push_back(
            MenuItem::item("dictation_toggle", active ? "Stop dictating" : "Start dictating"));
    }
    if (!dictation.recent.empty()) {
        menu.push_back(MenuItem::disabled("Recent"));
        for (const auto& recent : dictation.recent) {
            const auto age = format_minutes_ago(recent.finished_at, now);
            menu.push_back(MenuItem::disabled(
                recent.app_name
                    ? fmt::format("“{}” — {} · {}", shortened(recent.text), *recent.app_name, age)
                    : fmt::format("“{}” · {}", shortened(recent.text), age)));
        }
    }
    menu.push_back(MenuItem::item("dictation_settings", "Dictation Settings…"));
    menu.push_back(paused ? MenuItem::item("dictation_resume", "Resume dictation")
                          : MenuItem::item("dictation_pause_1h", "Pause for 1 hour"));
}

}  // namespace

std::string_view state_name(RecordingState state) {
    switch (state) {
        case RecordingState::Stopped:
            return "Stopped";
        case RecordingState::Starting:
            return "Starting";
        case RecordingState::Recording:
            return "Recording";
        case RecordingState::Pausing:
            return "Pausing";
        case RecordingState::Paused:
            return "Paused";
        case RecordingState::Resuming:
            return "Resuming";
        case RecordingState::Stopping:
            return "Stopping";
    }
    return "Stopped";
}

shell::Menu build_menu(RecordingState state, const DictationStatus& dictation, std::uint64_t now) {
    shell::Menu menu;
    add_recording_block(menu, state);
    add_dictation_block(menu, dictation, now);
    menu.push_back(MenuItem::separator());
    menu.push_back(MenuItem::item("open_window", "Open Main Window"));
    menu.push_back(MenuItem::item("settings", "Settings"));
    menu.push_back(MenuItem::separator());
    menu.push_back(MenuItem::item("quit", "Quit"));
    return menu;
}

std::string format_minutes_ago(std::uint64_t then, std::uint64_t now) {
    const std::uint64_t elapsed = now > then ? now - then : 0;
    if (elapsed < 60) return "just now";
    if (elapsed >= 3600) return fmt::format("{}h ago", elapsed / 3600);
    return fmt::format("{}m ago", elapsed / 60);
}

}  // namespace tray
