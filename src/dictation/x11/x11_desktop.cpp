/*
 * Implements the X11 desktop backend for dictation. It finds the frontmost window through EWMH
 * root and window properties and reads the focused accessibility context for that window's
 * process. It injects text by pasting: the clipboard is saved and overwritten on the shell's main
 * thread through on_main, the target window is activated, and Ctrl+V (or Ctrl+Shift+V for
 * terminals) is faked through XTest. A detached thread later puts the saved clipboard back if it
 * still holds the pasted text. All Xlib calls go through a private Display guarded by one mutex,
 * while GTK clipboard calls run only on the main thread.
 */
#include "dictation/x11/x11_desktop.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include "dictation/atspi/focus_follower.h"
#include "dictation/atspi/focused_context.h"
#include "logging/log.h"
#include "shell/shell.h"

namespace dictation::x11 {
namespace {

using namespace std::chrono_literals;
// Module tag passed to every logging call in this file.
constexpr std::string_view kModule = "dictation";
// Cap on the total bytes kept across all saved targets: 16 << 20 = 16,777,216 bytes (16 MiB).
constexpr std::size_t kMaxSavedBytes = 16u << 20;

// One saved clipboard target.
struct SavedTarget {
    std::string name;
    // Bits per unit as GTK reports it, passed back unchanged to gtk_selection_data_set on restore.
    int format = 8;
    std::vector<guchar> data;
};
using SavedClipboard = std::vector<SavedTarget>;

// Each char goes through unsigned char before tolower, so bytes above 127 do not reach tolower as
// negative values; only ASCII letters change in the default locale.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Runs `work` on the shell's main thread and waits for its value.
template <class F>
auto on_main(shell::Shell* shell, F work) -> decltype(work()) {
    using R = decltype(work());
    // The caller blocks in future.get() until the queued callable has run on the main thread and
    // set the value; the promise is shared so that callable can hold it by copy.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    shell->run_on_main([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
    return future.get();
}

// These are meta targets or targets whose conversion has side effects, not clipboard data, so they
// are never saved or offered again.
bool skipped_target(const std::string& name) {
    return name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" ||
           name == "SAVE_TARGETS" || name == "DELETE" || name.starts_with("INSERT_");
}

// Main thread: every target the clipboard offers, up to 16 MiB in all.
SavedClipboard save_clipboard_on_main() {
    SavedClipboard saved;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkAtom* targets = nullptr;
    gint count = 0;
    // If the clipboard offers no targets, the empty result later makes restore_clipboard_on_main
    // return false, so nothing is restored.
    if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return saved;
    std::size_t total = 0;
    for (gint i = 0; i < count; ++i) {
        gchar* raw_name = gdk_atom_name(targets[i]);
        std::string name = raw_name ? raw_name : "";
        g_free(raw_name);
        if (name.empty() || skipped_target(name)) continue;
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, targets[i]);
        if (!data) continue;
        const gint length = gtk_selection_data_get_length(data);
        // A negative length means the owner did not deliver data. A target that would push the
        // total past the cap is skipped, but later smaller ones can still fit: with 15 MiB saved,
        // a 2 MiB image is dropped while a 100-byte text target is kept.
        if (length >= 0 && total + static_cast<std::size_t>(length) <= kMaxSavedBytes) {
            const guchar* bytes = gtk_selection_data_get_data(data);
            SavedTarget target{name, gtk_selection_data_get_format(data),
                               std::vector<guchar>(bytes, bytes + length)};
            total += static_cast<std::size_t>(length);
            saved.push_back(std::move(target));
        }
        gtk_selection_data_free(data);
    }
    g_free(targets);
    return saved;
}

// GTK's get callback. `info` is the index given to each target entry in restore_clipboard_on_main,
// and an index outside the saved list is ignored.
void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owner) {
    const auto* saved = static_cast<const SavedClipboard*>(owner);
    if (info >= saved->size()) return;
    const auto& target = (*saved)[info];
    gtk_selection_data_set(selection, gdk_atom_intern(target.name.c_str(), FALSE), target.format,
                           target.data.data(), static_cast<gint>(target.data.size()));
}

// GTK's clear callback, run when another owner takes the clipboard. It frees the heap copy made by
// restore_clipboard_on_main.
void release(GtkClipboard*, gpointer owner) {
    delete static_cast<SavedClipboard*>(owner);
}

// Main thread: takes ownership of CLIPBOARD again with the saved targets.
bool restore_clipboard_on_main(const SavedClipboard& saved) {
    if (saved.empty()) return false;
    // A heap copy handed to GTK as user data. It is freed by release once ownership ends, or right
    // here if taking ownership fails.
    auto* owned = new SavedClipboard(saved);
    // GTK copies the target list; the data stays with `owned` until the clipboard changes.
    std::vector<GtkTargetEntry> stable;
    // Each entry's name points into a string of `owned`, and its info is the vector index that
    // provide uses to find the data again.
    for (std::size_t i = 0; i < owned->size(); ++i)
        stable.push_back({const_cast<gchar*>((*owned)[i].name.c_str()), 0, static_cast<guint>(i)});
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard, stable.data(), static_cast<guint>(stable.size()),
                                     provide, release, owned)) {
        delete owned;
        return false;
    }
    // A null target list lets a clipboard manager store every offered target, so the restored
    // contents can outlive this owner.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
}

std::optional<std::string> read_text_on_main() {
    // gtk_clipboard_wait_for_text blocks while the owner is asked for text, and gives null when no
    // text form is available.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
}

void write_text_on_main(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The explicit byte length is passed, so GTK does not have to measure the string itself.
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

// A desktop entry's Name for a WM_CLASS, tried as written and lower-cased.
std::optional<std::string> desktop_entry_name(const std::string& wm_class,
                                              const std::string& instance) {
    // Candidates in order: class, lower-cased class, instance, lower-cased instance. For class
    // "Firefox" that tries Firefox.desktop, then firefox.desktop.
    for (const auto& id : {wm_class, lower(wm_class), instance, lower(instance)}) {
        if (id.empty()) continue;
        GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
        if (!info) continue;
        const char* name = g_app_info_get_name(G_APP_INFO(info));
        std::optional<std::string> out;
        // An entry with an empty Name counts as not found, and the next candidate is tried.
        if (name && *name) out = name;
        g_object_unref(info);
        if (out) return out;
    }
    return std::nullopt;
}

// Desktop implementation over a private X connection. Xlib request sequences are serialised by
// m_mutex, and clipboard work is sent to the shell's main thread.
class X11Desktop final : public Desktop {
public:
    X11Desktop(shell::Shell* shell, Display* display) : m_shell(shell), m_display(display) {}
    // The error handler keeps comparing against g_own_display after this connection closes.
    ~X11Desktop() override { XCloseDisplay(m_display); }

    // The lock covers the whole read. A window without a class hint, or with an empty class,
    // yields a target carrying only window and pid; otherwise bundle_id is the WM_CLASS class, and
    // name is the desktop entry's Name or, failing that, the class itself.
    std::optional<PasteTarget> capture_frontmost() override {
        std::lock_guard lock(m_mutex);
        const ::Window window = active_window();
        if (!window) return std::nullopt;
        PasteTarget target;
        target.window = window;
        target.pid = window_pid(window);
        XClassHint hint{};
        if (XGetClassHint(m_display, window, &hint)) {
            std::string wm_class = hint.res_class ? hint.res_class : "";
            std::string instance = hint.res_name ? hint.res_name : "";
            if (hint.res_class) XFree(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (!wm_class.empty()) {
                target.bundle_id = wm_class;
                target.name = desktop_entry_name(wm_class, instance).value_or(wm_class);
            }
        }
        return target;
    }

    void follow_focus(bool on) override { atspi::follow_focus(on); }

    // The focused element of the active window's application, through the accessibility bus.
    // While the shortcut's key is held its grab has the keyboard focus, and the application
    // reports no focused element: the read then takes the element the application last
    // reported focused (followed while dictation is on). After a tap the read also waits for
    // the release and asks again once the application has had a moment to take the focus
    // back; a push-to-talk key stays down, and waiting would only hold the microphone back.
    std::optional<FocusedContext> read_focused_context(bool after_tap) override {
        // A pid of 0 is passed on when there is no active window or it sets no _NET_WM_PID.
        std::int32_t pid = 0;
        {
            std::lock_guard lock(m_mutex);
            if (const ::Window window = active_window()) pid = window_pid(window);
        }
        // `waited` is true only after a tap during which a non-modifier key was still down.
        const bool waited = after_tap && wait_for_keys_released();
        auto context = atspi::read_focused_context(pid);
        // One retry, 100 ms later, only when the first read found nothing and a release was waited
        // for.
        if (!context && waited) {
            std::this_thread::sleep_for(100ms);
            context = atspi::read_focused_context(pid);
        }
        return context;
    }

    bool is_trusted() override { return true; }

    InjectResult inject_text(const ipc::AppHandle&, const PasteTarget& target,
                             const std::string& text) override {
        // Empty text succeeds without activating any window or touching the clipboard.
        if (text.empty()) return {};
        const std::string pasted = with_smart_spacing(text);
        // Failure to activate is only logged; the paste still goes to whichever window has focus.
        if (!activate_and_wait(target))
            logging::warn(kModule,
                          "[dictation] target app (pid={}) not frontmost after activation — "
                          "pasting anyway",
                          target.pid);
        // Shared with the restore thread below, which may run after this call returns.
        auto saved = std::make_shared<SavedClipboard>(
            on_main(m_shell, [] { return save_clipboard_on_main(); }));
        on_main(m_shell, [pasted] {
            write_text_on_main(pasted);
            return true;
        });
        // Gives the new clipboard ownership a moment to settle before the target is asked to
        // paste.
        std::this_thread::sleep_for(80ms);
        const bool terminal = target.bundle_id && is_terminal_class(*target.bundle_id);
        // If the keystroke fails, the clipboard is restored at once and the restore result is
        // ignored.
        if (!send_paste_keystroke(terminal)) {
            on_main(m_shell, [saved] { return restore_clipboard_on_main(*saved); });
            return std::unexpected(
                InjectError{InjectError::Kind::Failed, "XTest key event failed"});
        }
        // After 450 ms the clipboard is restored only if it still holds exactly the pasted text,
        // so anything copied in the meantime is kept. An empty save skips the restore without a
        // warning.
        std::thread([shell = m_shell, pasted, saved] {
            std::this_thread::sleep_for(450ms);
            auto now = on_main(shell, [] { return read_text_on_main(); });
            if (now && *now == pasted) {
                if (!saved->empty() &&
                    !on_main(shell, [saved] { return restore_clipboard_on_main(*saved); }))
                    logging::warn(kModule, "[dictation] clipboard restore failed: {}",
                                  "the clipboard could not be owned");
                return;
            }
            logging::info(kModule, "[dictation] clipboard changed since paste — skipping restore");
        }).detach();
        return {};
    }

private:
    // With only_if_exists False, XInternAtom creates the atom if the server lacks it, so the
    // result is never None for these names.
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    ::Window active_window() {
        // Reads a single 32-bit item of the root's _NET_ACTIVE_WINDOW. Xlib returns format-32 data
        // as longs, which is why it is read as a ::Window. The result is 0 when the property is
        // absent, malformed or empty.
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window found = 0;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), atom("_NET_ACTIVE_WINDOW"),
                               0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32) {
            found = *reinterpret_cast<::Window*>(data);
        }
        if (data) XFree(data);
        return found;
    }

    std::int32_t window_pid(::Window window) {
        // Reads _NET_WM_PID the same way as active_window does, and gives 0 when the window does
        // not set it.
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::int32_t pid = 0;
        if (XGetWindowProperty(m_display, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL,
                               &type, &format, &items, &after, &data) == Success &&
            data && items == 1 && format == 32) {
            pid = static_cast<std::int32_t>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data) XFree(data);
        return pid;
    }

    // Holds the lock throughout. After sending the activation request to the root window, it polls
    // 20 times at 50 ms, up to about one second, and returns false for window 0 or a window that
    // never becomes active.
    bool activate_and_wait(const PasteTarget& target) {
        std::lock_guard lock(m_mutex);
        if (!target.window) return false;
        if (active_window() == target.window) return true;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target.window;
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a pager's request: honoured without a user timestamp
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // Makes sure the client message has reached the server before polling starts.
        XSync(m_display, False);
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(50ms);
            if (active_window() == target.window) return true;
        }
        return false;
    }

    // Waits up to half a second while a key other than a modifier is down; true when one was.
    bool wait_for_keys_released() {
        bool waited = false;
        // 50 polls at 10 ms, about 500 ms. If a key is still down when the time runs out, the
        // result is still true.
        for (int i = 0; i < 50; ++i) {
            if (!non_modifier_key_down()) return waited;
            waited = true;
            std::this_thread::sleep_for(10ms);
        }
        return waited;
    }

    bool non_modifier_key_down() {
        std::lock_guard lock(m_mutex);
        char keys[32] = {};
        // The 32 bytes are a 256-bit map with one bit per keycode.
        XQueryKeymap(m_display, keys);
        XModifierKeymap* modifiers = XGetModifierMapping(m_display);
        if (modifiers) {
            // The modifier map holds 8 rows of max_keypermod keycodes, and 0 marks an unused slot.
            for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
                const KeyCode code = modifiers->modifiermap[i];
                // Clears the bit for each modifier keycode. For keycode 37 that is byte 37 / 8 =
                // 4, bit 37 % 8 = 5.
                if (code) keys[code / 8] &= static_cast<char>(~(1 << (code % 8)));
            }
            XFreeModifiermap(modifiers);
        }
        for (char byte : keys)
            if (byte) return true;
        return false;
    }

    bool key(KeySym symbol, bool down) {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        // A keysym missing from the current keyboard mapping gives keycode 0 and counts as a
        // failure.
        if (!code) return false;
        return XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime) != 0;
    }

    bool send_paste_keystroke(bool terminal) {
        std::lock_guard lock(m_mutex);
        // Modifiers the user still holds would turn Ctrl+V into something else.
        char keys[32] = {};
        // Held modifiers are found from the live keymap and released through XTest before the
        // chord is sent.
        XQueryKeymap(m_display, keys);
        for (KeySym held : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R,
                            XK_Super_L, XK_Super_R, XK_Meta_L, XK_Meta_R}) {
            const KeyCode code = XKeysymToKeycode(m_display, held);
            if (code && (keys[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        }
        // Press order is Control, then Shift for terminals, then v. After one press fails, the &&
        // skips the presses that follow.
        bool ok = key(XK_Control_L, true);
        if (terminal) ok = ok && key(XK_Shift_L, true);
        ok = ok && key(XK_v, true);
        XFlush(m_display);
        std::this_thread::sleep_for(20ms);
        // key() is evaluated first so the v release is always sent; only the presses and this
        // release count toward the result, while the Shift and Control releases do not.
        ok = key(XK_v, false) && ok;
        if (terminal) key(XK_Shift_L, false);
        key(XK_Control_L, false);
        // Waits until the server has processed all the fake events before the caller goes on to
        // read the clipboard.
        XSync(m_display, False);
        return ok;
    }

    // Used only to run clipboard work on the main thread.
    shell::Shell* m_shell;
    std::mutex m_mutex;  // one X11 request sequence at a time
    Display* m_display;  // our own connection, guarded by m_mutex
};

// Errors of our own connection (a window that went away) are ignored; others go on to the
// handler that was there before (GDK's).
Display* g_own_display = nullptr;
XErrorHandler g_previous_handler = nullptr;
// Returning 0 discards the error. Other connections' errors are passed to the handler that was
// installed before, if there was one.
int on_x_error(Display* display, XErrorEvent* event) {
    if (display == g_own_display) return 0;
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

}  // namespace

// Matches the lower-cased class exactly against known terminal names; for example "XTerm" becomes
// "xterm" and matches.
bool is_terminal_class(std::string_view wm_class) {
    const std::string name = lower(wm_class);
    static const char* const kTerminals[] = {"xterm",
                                             "gnome-terminal",
                                             "konsole",
                                             "xfce4-terminal",
                                             "terminator",
                                             "alacritty",
                                             "kitty",
                                             "tilix",
                                             "urxvt",
                                             "rxvt",
                                             "st-256color",
                                             "lxterminal",
                                             "mate-terminal",
                                             "terminology",
                                             "wezterm",
                                             "foot",
                                             "qterminal",
                                             "sakura",
                                             "guake",
                                             "tilda",
                                             "ptyxis",
                                             "kgx",
                                             "org.wezfurlong.wezterm"};
    for (const char* terminal : kTerminals)
        if (name == terminal) return true;
    // Any class containing "terminal" also counts, so "org.gnome.Terminal" matches after
    // lower-casing.
    return name.find("terminal") != std::string::npos;
}

// Returns null when the shell is missing or has no windows, when no display opens, or when the
// server lacks XTest; in that last case the connection is closed first.
std::shared_ptr<Desktop> make_desktop(shell::Shell* shell) {
    if (!shell || !shell->has_windows()) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    // The handler is installed only for the first connection, so a display opened by a later call
    // is not treated as this file's own.
    if (!g_own_display) {
        g_own_display = display;
        g_previous_handler = XSetErrorHandler(on_x_error);
    }
    return std::make_shared<X11Desktop>(shell, display);
}

}  // namespace dictation::x11
