#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "shell/shell.h"

// Global shortcuts as X11 key grabs on the root window, with a GDK event filter that turns
// the grabbed presses and releases into handler calls.
// Lifetime: until the shell ends. Thread-safety: main thread only.
namespace shell::gtk::detail {

struct Accelerator {
    unsigned modifiers = 0;  // X11 modifier mask
    unsigned long keysym = 0;
};

// "CommandOrControl+Shift+Space" -> Control|Shift + space. Errors: "unknown key <part>".
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

class X11Shortcuts {
public:
    X11Shortcuts();
    ~X11Shortcuts();

    // Errors: "shortcut <text>: <cause>" (not an X11 display, unknown key, grabbed elsewhere).
    [[nodiscard]] Result<void> add(const std::string& text,
                                   std::function<void(ShortcutState)> handler);
    void remove(std::string_view text);
    void clear();

    // Delivers a key event of the root window; true when it was one of ours.
    bool deliver(unsigned keycode, unsigned state, bool pressed);

private:
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;
        std::function<void(ShortcutState)> handler;
    };
    void ungrab(const Grab& grab);

    std::map<std::string, Grab, std::less<>> m_grabs;
    bool m_filter_installed = false;
};

}  // namespace shell::gtk::detail
