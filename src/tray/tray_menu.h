#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

// The tray menu as data: the state it is built for, the dictation facts it shows, and the
// whole menu for them. Pure functions. Thread-safety: any thread.
namespace tray {

enum class RecordingState { Stopped, Starting, Recording, Pausing, Paused, Resuming, Stopping };

std::string_view state_name(RecordingState state);

enum class DictationPhase { Idle, Listening, Correcting, Done, Error };
enum class DictationErrorKind { None, MicPermission, Accessibility, Offline, SignedOut, Other };

struct RecentDictation {
    std::string text;
    std::optional<std::string> app_name;
    std::uint64_t finished_at = 0;  // seconds since the Unix epoch
};

// What dictation reports; the defaults describe dictation switched off.
struct DictationStatus {
    std::uint64_t paused_until = 0;  // seconds since the Unix epoch; 0 when not paused
    bool runtime_enabled = false;
    DictationPhase phase = DictationPhase::Idle;
    DictationErrorKind error_kind = DictationErrorKind::None;
    std::vector<RecentDictation> recent;  // newest first
    std::optional<std::string> hotkey_display;
};

// The whole menu for `state`, with the dictation block when dictation is paused or on.
// `now` is the time in seconds since the Unix epoch.
shell::Menu build_menu(RecordingState state, const DictationStatus& dictation, std::uint64_t now);

// "just now" below a minute (and for a time in the future), "{}m ago", "{}h ago" from an hour.
std::string format_minutes_ago(std::uint64_t then, std::uint64_t now);

}  // namespace tray
