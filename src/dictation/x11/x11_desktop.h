#pragma once

#include <memory>

#include "dictation/platform.h"

namespace shell {
class Shell;
}

// The X11 desktop of dictation: the active window as paste target (EWMH), its re-activation,
// the clipboard through the shell's GTK main thread (every offered target saved and put back)
// and Ctrl+V through XTest. Thread-safety: any thread but the main one for inject_text.
namespace dictation::x11 {

// Null without an X11 display or without the XTest extension.
std::shared_ptr<Desktop> make_desktop(shell::Shell* shell);

// Terminals paste with Ctrl+Shift+V; known by their WM_CLASS.
bool is_terminal_class(std::string_view wm_class);

}  // namespace dictation::x11
