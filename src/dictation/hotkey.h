#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/prefs.h"
#include "ipc/forward.h"
#include "result.h"

// The dictation shortcut (toggle or push-to-talk, debounced) and the transient Escape that
// cancels a session. Thread-safety: any thread; events arrive on the shell's main thread.
namespace dictation::hotkey {

// A parsed shortcut: modifiers and the key as its X11 keysym name.
struct Shortcut {
    enum Modifier : unsigned { Ctrl = 1, Alt = 2, Shift = 4, Super = 8 };
    unsigned modifiers = 0;
    std::string key;  // "d", "1", "F9", "space", "Escape", "grave", "Up"…
    bool operator==(const Shortcut&) const = default;
    // The shell's accelerator form, "Control+Alt+d".
    std::string accelerator() const;
};

// Tokens joined by "+", blanks around them ignored, any case; all but the last are
// modifiers (Alt/Option, Ctrl/Control, Super/Command/Cmd, Shift, the CommandOrControl
// aliases); the last is a W3C key code (KeyD, Digit1, F1–F24, Space, ArrowUp, Backquote…),
// a short form (A–Z, 0–9, Up, Esc…) or a punctuation character.
// Errors: a text naming the token that is not understood.
[[nodiscard]] Result<Shortcut> parse_shortcut(std::string_view text);

// Errors: "Shortcut cannot be empty", "Invalid shortcut '{}': {}".
[[nodiscard]] Result<Shortcut> validate_hotkey(std::string_view text);
// Replaces the dictation shortcut. Errors: validation's, "Shortcut '{}' is already in use",
// "Couldn't register dictation shortcut '{}': {}" (the previous shortcut is registered
// again after a refusal).
[[nodiscard]] Result<void> apply_hotkey(const ipc::AppHandle& app, const std::string& text,
                                        prefs::ActivationMode mode);
void unregister_hotkey(const ipc::AppHandle& app);
void register_escape(const ipc::AppHandle& app);
void unregister_escape(const ipc::AppHandle& app);
void handle_hotkey_event(const ipc::AppHandle& app, bool pressed);
// The same at a given time (tests of the debounce).
void handle_hotkey_event_at(const ipc::AppHandle& app, bool pressed,
                            std::chrono::steady_clock::time_point now);
std::optional<std::string> current_hotkey_display();

// Tests: forgets the registered shortcut, the mode and the last press.
void reset_for_tests();

}  // namespace dictation::hotkey
