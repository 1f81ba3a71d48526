#include "shell/gtk/x11_shortcuts.h"

#include <algorithm>
#include <cctype>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace shell::gtk::detail {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Lock keys change the state of every press; a grab is made for each combination of them.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

Display* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer raw) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<X11Shortcuts*>(raw);
    const bool ours =
        self->deliver(event->xkey.keycode, event->xkey.state, event->type == KeyPress);
    return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator accelerator;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('+', start);
        if (end == std::string_view::npos) end = text.size();
        auto part = text.substr(start, end - start);
        start = end + 1;
        const auto name = lower(part);
        if (name == "commandorcontrol" || name == "cmdorctrl" || name == "control" ||
            name == "ctrl") {
            accelerator.modifiers |= ControlMask;
        } else if (name == "shift") {
            accelerator.modifiers |= ShiftMask;
        } else if (name == "alt" || name == "option") {
            accelerator.modifiers |= Mod1Mask;
        } else if (name == "super" || name == "meta" || name == "command" || name == "cmd") {
            accelerator.modifiers |= Mod4Mask;
        } else {
            if (accelerator.keysym) return error("unknown key " + std::string(part));
            std::string key(part);
            if (key.size() == 1) key = lower(key);
            if (name == "space") key = "space";
            if (name == "enter" || name == "return") key = "Return";
            if (name == "esc" || name == "escape") key = "Escape";
            const KeySym symbol = XStringToKeysym(key.c_str());
            if (symbol == NoSymbol) return error("unknown key " + std::string(part));
            accelerator.keysym = symbol;
        }
        if (end == text.size()) break;
    }
    if (!accelerator.keysym) return error("unknown key " + std::string(text));
    return accelerator;
}

X11Shortcuts::X11Shortcuts() = default;

X11Shortcuts::~X11Shortcuts() {
    clear();
    if (m_filter_installed) gdk_window_remove_filter(nullptr, filter, this);
}

Result<void> X11Shortcuts::add(const std::string& text,
                               std::function<void(ShortcutState)> handler) {
    Display* display = x11_display();
    if (!display) return error("shortcut " + text + ": not an X11 display");
    auto parsed = parse_accelerator(text);
    if (!parsed) return error("shortcut " + text + ": " + parsed.error());
    const unsigned keycode = XKeysymToKeycode(display, parsed->keysym);
    if (keycode == 0) return error("shortcut " + text + ": no key for it on this keyboard");
    remove(text);

    GdkDisplay* gdk = gdk_display_get_default();
    const ::Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : kLockMasks) {
        XGrabKey(display, static_cast<int>(keycode), parsed->modifiers | lock, root, False,
                 GrabModeAsync, GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(gdk) != 0) {
        ungrab({keycode, parsed->modifiers, {}});
        return error("shortcut " + text + ": taken by another program");
    }
    if (!m_filter_installed) {
        // A held key then repeats presses alone, without a release before each: push-to-talk
        // sees one press and one release.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        // Root-window key events reach only the filter of all windows.
        gdk_window_add_filter(nullptr, filter, this);
        m_filter_installed = true;
    }
    m_grabs[text] = Grab{keycode, parsed->modifiers, std::move(handler)};
    return {};
}

void X11Shortcuts::ungrab(const Grab& grab) {
    Display* display = x11_display();
    if (!display) return;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : kLockMasks) {
        XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | lock,
                   DefaultRootWindow(display));
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

void X11Shortcuts::remove(std::string_view text) {
    auto found = m_grabs.find(text);
    if (found == m_grabs.end()) return;
    ungrab(found->second);
    m_grabs.erase(found);
}

void X11Shortcuts::clear() {
    for (const auto& [text, grab] : m_grabs) ungrab(grab);
    m_grabs.clear();
}

bool X11Shortcuts::deliver(unsigned keycode, unsigned state, bool pressed) {
    const unsigned relevant = state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
    for (const auto& [text, grab] : m_grabs) {
        if (grab.keycode != keycode || grab.modifiers != relevant) continue;
        // Copied: the handler may remove its own shortcut.
        auto handler = grab.handler;
        if (handler) handler(pressed ? ShortcutState::Pressed : ShortcutState::Released);
        return true;
    }
    return false;
}

}  // namespace shell::gtk::detail
