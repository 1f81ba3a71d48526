// Runs on a display only (CTest starts it under Xvfb in a private D-Bus session).
#include "dictation/x11/x11_desktop.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "ipc/app_handle.h"
#include "shell/gtk/gtk_shell.h"

// X11 last: its macros break the headers above.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace dictation::x11 {
namespace {

template <class F>
bool spin_until(F done, int milliseconds = 10000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
    return true;
}

void spin_for(int milliseconds) {
    spin_until([] { return false; }, milliseconds);
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x07');

void provide_png(GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
    gtk_selection_data_set(selection, gdk_atom_intern("image/png", FALSE), 8,
                           reinterpret_cast<const guchar*>(kPng.data()),
                           static_cast<gint>(kPng.size()));
}

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display: run under Xvfb (ctest does)";
        auto pattern = (std::filesystem::temp_directory_path() / "x11-desktop-XXXXXX").string();
        m_folder = ::mkdtemp(pattern.data());
        shell::gtk::GtkShellOptions options;
        options.base_address = "http://127.0.0.1:9";
        options.storage_folder = m_folder / "webview";
        options.runtime_folder = m_folder / "run";
        auto opened = shell::gtk::GtkShell::open(options);
        ASSERT_TRUE(opened) << opened.error();
        m_shell = std::move(*opened);
        m_desktop = make_desktop(m_shell.get());
        ASSERT_TRUE(m_desktop) << "Xvfb has XTest";
    }
    void TearDown() override {
        if (m_entry_window) gtk_widget_destroy(m_entry_window);
        m_desktop.reset();
        m_shell.reset();
        std::filesystem::remove_all(m_folder);
    }

    // A focused window with an entry, announced as the active window.
    ::Window show_entry() {
        m_entry_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        m_entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(m_entry_window), m_entry);
        gtk_widget_realize(m_entry_window);
        XClassHint hint{const_cast<char*>("notes"), const_cast<char*>("Notes-Test")};
        XSetClassHint(gdk_x11_get_default_xdisplay(),
                      gdk_x11_window_get_xid(gtk_widget_get_window(m_entry_window)), &hint);
        gtk_widget_show_all(m_entry_window);
        spin_until([&] { return gtk_widget_get_mapped(m_entry_window); });
        GdkWindow* gdk = gtk_widget_get_window(m_entry_window);
        const ::Window xid = gdk_x11_window_get_xid(gdk);
        Display* display = gdk_x11_get_default_xdisplay();
        // No window manager on Xvfb: the test plays its part.
        XChangeProperty(display, DefaultRootWindow(display),
                        XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&xid), 1);
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSetInputFocus(display, xid, RevertToParent, CurrentTime);
        XSync(display, False);
        gtk_widget_grab_focus(m_entry);
        spin_for(200);
        return xid;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<shell::gtk::GtkShell> m_shell;
    std::shared_ptr<Desktop> m_desktop;
    GtkWidget* m_entry_window = nullptr;
    GtkWidget* m_entry = nullptr;
};

TEST_F(X11DesktopTest, CapturesTheActiveWindowAndPastesIntoItKeepingTheClipboard) {
    const ::Window xid = show_entry();
    auto target = m_desktop->capture_frontmost();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->window, xid);
    EXPECT_EQ(target->pid, ::getpid());
    EXPECT_EQ(target->bundle_id, "Notes-Test");
    EXPECT_EQ(target->name, "Notes-Test") << "no desktop entry: the class";

    // An image on the clipboard before the paste.
    GtkTargetEntry png{const_cast<gchar*>("image/png"), 0, 0};
    ASSERT_TRUE(gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &png, 1,
                                            provide_png, nullptr, nullptr));
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app(events, states, m_shell.get());
    auto pasted = std::async(std::launch::async, [&] {
        return m_desktop->inject_text(app, *target, "Hello from dictation.");
    });
    ASSERT_TRUE(spin_until(
        [&] { return pasted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(pasted.get());
    ASSERT_TRUE(spin_until([&] {
        return std::string(gtk_entry_get_text(GTK_ENTRY(m_entry))) == "Hello from dictation. ";
    })) << gtk_entry_get_text(GTK_ENTRY(m_entry));

    // 450 ms later the image is back.
    spin_for(700);
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern("image/png", FALSE));
    ASSERT_TRUE(data);
    const gint length = gtk_selection_data_get_length(data);
    std::string bytes(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                      static_cast<std::size_t>(std::max(length, 0)));
    gtk_selection_data_free(data);
    EXPECT_EQ(bytes, kPng);
}

TEST_F(X11DesktopTest, EmptyTextTouchesNothingAndTerminalsAreKnown) {
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app(events, states, m_shell.get());
    EXPECT_TRUE(m_desktop->inject_text(app, PasteTarget{}, ""));
    EXPECT_TRUE(m_desktop->is_trusted());
    EXPECT_TRUE(is_terminal_class("Gnome-terminal"));
    EXPECT_TRUE(is_terminal_class("XTerm"));
    EXPECT_TRUE(is_terminal_class("kitty"));
    EXPECT_FALSE(is_terminal_class("Gedit"));
}

}  // namespace
}  // namespace dictation::x11
