// Runs on a desktop only (CTest starts it under Xvfb with a window manager): another program
// drags a file onto the main window's page with the real pointer, through the X drag protocol.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include "app_context/generated_context.h"
#include "app_context/window_config.h"
#include "ipc/app_handle.h"
#include "ipc/command_table.h"
#include "ipc/events.h"
#include "ipc/state_registry.h"
#include "runtime/runtime.h"
#include "shell/file_drop.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_window.h"
#include "shell/host.h"
#include "shell/plugins/fs_commands.h"
#include "testing/scoped_env.h"
#include "transport/assets.h"
#include "transport/server.h"

// X11 last: its macros (None, Bool, Status) break the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string_view(ci) != "false";
}

// Turns the GTK loop until `done` holds; false after `seconds`.
template <class F>
bool spin_until(F done, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
    return true;
}

void spin_for(double seconds) {
    spin_until([] { return false; }, seconds);
}

// The string a script in the page evaluates to; nullopt when it threw or did not answer.
std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
    struct Answer {
        bool done = false;
        std::optional<std::string> text;
    };
    auto answer = std::make_shared<Answer>();
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer raw) {
            std::unique_ptr<std::shared_ptr<Answer>> held(
                static_cast<std::shared_ptr<Answer>*>(raw));
            GError* failure = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object),
                                                                         result, &failure);
            if (value) {
                if (jsc_value_is_string(value)) {
                    gchar* text = jsc_value_to_string(value);
                    (*held)->text = text;
                    g_free(text);
                }
                g_object_unref(value);
            } else {
                ADD_FAILURE() << "script failed: " << (failure ? failure->message : "?");
                g_clear_error(&failure);
            }
            (*held)->done = true;
        },
        new std::shared_ptr<Answer>(answer));
    if (!spin_until([&] { return answer->done; }, 10)) return std::nullopt;
    return answer->text;
}

// Listens for the drop event on the page's own event socket, as the page's bridge does, and
// keeps each payload in `window.dropsSeen`.
constexpr const char* kProbe = R"JS(
(() => {
  window.dropsSeen = [];
  window.dropsSubscribed = false;
  const socket = new WebSocket(`ws://${location.host}/events?window=main`);
  socket.onopen = () => socket.send(JSON.stringify({type: 'subscribe', event: 'shell://file-drop'}));
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.type === 'subscribed' && data.event === 'shell://file-drop') window.dropsSubscribed = !data.error;
    if (data.type === 'event' && data.event === 'shell://file-drop' && data.target === 'main')
      window.dropsSeen.push(data.payload);
  };
  return 'ok';
})()
)JS";

// A file read through the page's command call, kept in `window.readAnswer`.
std::string read_script(const std::string& path) {
    return "window.readAnswer = null; fetch('/ipc/' + encodeURIComponent('plugin:fs|read_file'), "
           "{method: 'POST', credentials: 'same-origin', headers: {'Content-Type': "
           "'application/json', 'X-Murnavel-Window': 'main'}, body: JSON.stringify({path: " +
           json(path).dump() +
           "})}).then(async (r) => { window.readAnswer = {status: r.status, body: await r.text()}; "
           "}, (e) => { window.readAnswer = {status: 0, body: String(e)}; }); 'ok'";
}

// The page's own commands answer as a fresh installation does, just enough for the page to
// start and show the school page: no meetings, folders, classes or tasks, the transcription
// model present, English; anything else null.
ipc::Reply page_command_answer(std::string_view command) {
    if (command == "parakeet_get_available_models")
        return {true, R"([{"name":"parakeet-tdt-0.6b-v3-int8","status":"Available"}])"};
    if (command == "get_language_preference") return {true, R"("en")"};
    for (std::string_view list :
         {"api_get_meetings", "api_get_folders", "api_school_list_classes", "action_items_get_all"})
        if (command == list) return {true, "[]"};
    return {true, "null"};
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// The drag source program, and what it has said.
class DragSource {
public:
    DragSource(const std::string& program, int x, int y, const std::string& address) {
        GError* failure = nullptr;
        const std::string left = std::to_string(x), top = std::to_string(y);
        m_process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &failure, program.c_str(),
                                     left.c_str(), top.c_str(), address.c_str(), nullptr);
        if (!m_process) {
            ADD_FAILURE() << "drag source: " << failure->message;
            g_clear_error(&failure);
            return;
        }
        m_lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        read_line(m_lines, m_said);
    }
    ~DragSource() {
        if (m_process) {
            g_subprocess_force_exit(m_process);
            g_subprocess_wait(m_process, nullptr, nullptr);
        }
        if (m_lines) g_object_unref(m_lines);
        if (m_process) g_object_unref(m_process);
    }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    bool said(const std::string& line) const {
        for (const auto& each : *m_said)
            if (each == line) return true;
        return false;
    }
    // The area as last reported.
    std::optional<Rect> area() const {
        for (auto it = m_said->rbegin(); it != m_said->rend(); ++it) {
            Rect r;
            if (std::sscanf(it->c_str(), "at %d %d %d %d", &r.x, &r.y, &r.width, &r.height) == 4)
                return r;
        }
        return std::nullopt;
    }

private:
    using Said = std::shared_ptr<std::vector<std::string>>;

    // Each line read queues the next read; the lines outlive this object while a read is out.
    static void read_line(GDataInputStream* stream, Said said) {
        g_data_input_stream_read_line_async(stream, G_PRIORITY_DEFAULT, nullptr, &on_line,
                                            new Said(std::move(said)));
    }
    static void on_line(GObject* stream, GAsyncResult* result, gpointer raw) {
        std::unique_ptr<Said> said(static_cast<Said*>(raw));
        gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result,
                                                           nullptr, nullptr);
        if (!line) return;
        (*said)->emplace_back(line);
        g_free(line);
        read_line(G_DATA_INPUT_STREAM(stream), *said);
    }

    GSubprocess* m_process = nullptr;
    GDataInputStream* m_lines = nullptr;
    Said m_said = std::make_shared<std::vector<std::string>>();
};

// The real pointer, moved and pressed through the X test extension.
class Pointer {
public:
    Pointer() : m_display(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())) {}

    // Moves in small steps, turning the loop between them so both programs follow.
    void move_to(int x, int y, int steps = 12) {
        for (int i = 1; i <= steps; ++i) {
            XTestFakeMotionEvent(m_display, -1, m_x + (x - m_x) * i / steps,
                                 m_y + (y - m_y) * i / steps, 0);
            XFlush(m_display);
            spin_for(0.03);
        }
        m_x = x;
        m_y = y;
    }
    void jump_to(int x, int y) {
        m_x = x;
        m_y = y;
        XTestFakeMotionEvent(m_display, -1, x, y, 0);
        XFlush(m_display);
        spin_for(0.1);
    }
    void button(bool down) {
        XTestFakeButtonEvent(m_display, 1, down, 0);
        XFlush(m_display);
        spin_for(0.1);
    }

private:
    Display* m_display;
    int m_x = 0, m_y = 0;
};

// The main window of the application on its loopback page, its drops delivered as the
// application wires them, and its calls routed through the shell's host with the real file
// command and access rules. The home folder is a temporary one holding one image.
class FileDropDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runtime::start(2); }
    static void TearDownTestSuite() { runtime::shutdown(); }

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            if (in_ci()) FAIL() << "no display: this test runs under Xvfb, which CI must have";
            GTEST_SKIP() << "no display: run under Xvfb (ctest does)";
        }
        auto pattern = (fs::temp_directory_path() / "file-drop-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        m_home = m_root / "home";
        fs::create_directories(m_home / "Pictures");
        m_env.emplace("HOME", m_home.string());
        m_image = m_home / "Pictures" / "My Week.png";
        GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
        gdk_pixbuf_fill(pixels, 0x3366ccff);
        ASSERT_TRUE(gdk_pixbuf_save(pixels, m_image.c_str(), "png", nullptr, nullptr));
        g_object_unref(pixels);
        std::ifstream in(m_image, std::ios::binary);
        m_image_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        gchar* address = g_filename_to_uri(m_image.c_str(), nullptr, nullptr);
        m_image_address = address;
        g_free(address);

        auto context = app_context::create_generated_context(std::make_unique<NoAssets>());
        ASSERT_TRUE(context) << context.error();
        m_context.emplace(std::move(*context));
        register_fs_commands(m_plugins, *m_context);
        m_states.manage(m_dropped);

        transport::ServerOptions options;
        options.token = transport::make_token();
        options.assets = &transport::AssetTable::embedded();
        options.events = &m_events;
        options.on_call = [this](ipc::Call call) {
            if (!call.command.starts_with("plugin:")) {
                call.respond(page_command_answer(call.command));
                return;
            }
            if (auto* host = m_host_slot.load()) {
                host->handle(std::move(call));
            } else {
                call.respond(ipc::reject("the application is starting"));
            }
        };
        auto server = transport::Server::start(options);
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);

        GtkShellOptions desktop;
        desktop.base_address = "http://127.0.0.1:" + std::to_string(m_server->port());
        desktop.session_token = options.token;
        desktop.storage_folder = m_root / "webview";
        desktop.runtime_folder = m_root / "run";
        auto shell = GtkShell::open(desktop);
        ASSERT_TRUE(shell) << shell.error();
        m_shell = std::move(*shell);
        auto window = m_shell->create_window(app_context::main_window_config());
        ASSERT_TRUE(window) << window.error();
        m_window = static_cast<detail::WebWindow*>(*window);
        m_app = ipc::AppHandle(m_events, m_states, m_shell.get());
        deliver_file_drops(*m_window, m_app, m_dropped);
        m_host =
            std::make_unique<Host>(*m_shell, m_commands, m_plugins, m_context->access(), m_app);
        m_host->set_started();
        m_host_slot = m_host.get();

        // The window at the top left, the drag source to its right.
        ASSERT_TRUE(m_window->move_to(0, 0));
        ASSERT_TRUE(spin_until([&] { return m_window->is_visible(); }));
        m_view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(m_window->widget())));
        ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(m_view); }));
        open_import_dialog();
        ASSERT_EQ(evaluate(m_view, kProbe), "ok");
        ASSERT_TRUE(spin_until([&] {
            return evaluate(m_view, "String(window.dropsSubscribed)") == "true";
        })) << "the page's event socket never subscribed";
    }

    // School mode on, its set-up done, and the timetable import open: the dialog takes a
    // file dropped anywhere on the window.
    void open_import_dialog() {
        ASSERT_EQ(evaluate(m_view,
                           "localStorage.setItem('murnavel.appMode', 'school');"
                           "localStorage.setItem('murnavel.school.onboardingState', 'completed');"
                           "'ok'"),
                  "ok");
        webkit_web_view_reload(m_view);
        ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(m_view); }));
        // The page may still go to its first screen once started: ask again until it shows.
        const bool shown = spin_until(
            [&] {
                evaluate(m_view,
                         "history.pushState({usr: {openImport: true}, key: 'drop', idx: 1}, '',"
                         " '/school-mode');"
                         "dispatchEvent(new PopStateEvent('popstate', {state: history.state}));"
                         "'ok'");
                return spin_until([&] { return page_shows("[data-testid=import-dropzone]"); }, 3);
            },
            30);
        ASSERT_TRUE(shown) << evaluate(m_view, "document.body.innerText").value_or("");
    }

    bool page_shows(const std::string& selector) {
        return evaluate(m_view, "String(document.querySelector(" + json(selector).dump() +
                                    ") !== null)") == "true";
    }

    void TearDown() override {
        m_host_slot = nullptr;
        if (m_server) m_server->stop();
        m_host.reset();
        m_shell.reset();
        if (!m_root.empty()) fs::remove_all(m_root);
    }

    // The view on the screen.
    Rect view_area() {
        GtkWidget* view = GTK_WIDGET(m_view);
        GtkWidget* top = GTK_WIDGET(m_window->widget());
        gint x = 0, y = 0, left = 0, top_y = 0;
        gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_y);
        return {left + x, top_y + y, gtk_widget_get_allocated_width(view),
                gtk_widget_get_allocated_height(view)};
    }

    // The drag source, shown right of the window.
    std::unique_ptr<DragSource> start_source() {
        const Rect view = view_area();
        auto source = std::make_unique<DragSource>(MURNAVEL_DRAG_SOURCE, view.x + view.width + 40,
                                                   100, m_image_address);
        EXPECT_TRUE(spin_until([&] { return source->said("ready"); }))
            << "the drag source never showed";
        spin_for(0.5);  // placed by the window manager
        return source;
    }

    json drops() {
        auto text = evaluate(m_view, "JSON.stringify(window.dropsSeen)");
        return text ? json::parse(*text) : json();
    }

    json read_through_page(const fs::path& path) {
        EXPECT_EQ(evaluate(m_view, read_script(path.string())), "ok");
        std::optional<std::string> answer;
        EXPECT_TRUE(spin_until([&] {
            answer = evaluate(m_view, "window.readAnswer ? JSON.stringify(window.readAnswer) : ''");
            return answer && !answer->empty();
        }));
        return answer && !answer->empty() ? json::parse(*answer) : json();
    }

    class NoAssets : public app_context::AssetTable {
    public:
        std::optional<std::span<const std::byte>> find(std::string_view) const override {
            return std::nullopt;
        }
    };

    fs::path m_root, m_home, m_image;
    std::string m_image_address;
    std::vector<std::uint8_t> m_image_bytes;
    std::optional<testing_support::ScopedEnv> m_env;
    std::optional<app_context::GeneratedContext> m_context;
    ipc::EventBus m_events;
    ipc::StateRegistry m_states;
    ipc::CommandTable m_commands, m_plugins;
    std::shared_ptr<DroppedFiles> m_dropped = std::make_shared<DroppedFiles>();
    std::unique_ptr<transport::Server> m_server;
    std::unique_ptr<GtkShell> m_shell;
    detail::WebWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    ipc::AppHandle m_app;
    std::unique_ptr<Host> m_host;
    std::atomic<Host*> m_host_slot{nullptr};  // read by the server's threads
};

// The kinds of the steps the page received, in order.
std::vector<std::string> kinds(const json& steps) {
    std::vector<std::string> out;
    for (const auto& step : steps) out.push_back(step.value("type", "?"));
    return out;
}

// Whether `kinds` is an enter followed by at least one over.
bool enters_and_hovers(const std::vector<std::string>& kinds, std::size_t from = 0) {
    return kinds.size() >= from + 2 && kinds[from] == "enter" && kinds[from + 1] == "over";
}

constexpr const char* kDragging =
    "String(document.querySelector('[data-testid=import-dropzone]').hasAttribute('data-dragging'))";
// The preview's picture once decoded: "WxH", or "" while there is none.
constexpr const char* kPreview =
    "(() => { const image = document.querySelector('[data-testid=import-dropzone] img');"
    " return image && image.complete ? `${image.naturalWidth}x${image.naturalHeight}` : ''; })()";
constexpr const char* kError =
    "document.querySelector('[data-testid=import-error]')?.textContent ?? ''";

TEST_F(FileDropDesktop, AFileDroppedOnThePageReachesTheImportAndShowsItsPreview) {
    const std::string page = webkit_web_view_get_uri(m_view);
    auto source = start_source();
    const auto from = source->area();
    ASSERT_TRUE(from);
    // On the page around the dialog, away from its own drop zone: the window's drop.
    const Rect view = view_area();
    const int x = view.x + 120, y = view.y + view.height - 80;
    Pointer pointer;
    pointer.jump_to(from->centre_x(), from->centre_y());
    pointer.button(true);
    pointer.move_to(from->centre_x() - 30, from->centre_y());
    pointer.move_to(x, y, 40);
    pointer.move_to(x + 20, y - 20);
    EXPECT_TRUE(spin_until([&] { return evaluate(m_view, kDragging) == "true"; }))
        << "the dialog never showed the hover";
    pointer.button(false);
    ASSERT_TRUE(spin_until([&] {
        auto seen = drops();
        return seen.is_array() && !seen.empty() && seen.back().value("type", "") == "drop";
    })) << drops().dump()
        << " page at " << webkit_web_view_get_uri(m_view);
    ASSERT_TRUE(spin_until([&] { return source->said("end"); }));
    EXPECT_TRUE(source->said("data")) << "the view never asked for the files";
    // The page stays: the dropped file does not replace it.
    EXPECT_EQ(webkit_web_view_get_uri(m_view), page);

    const auto steps = drops();
    const auto seen = kinds(steps);
    ASSERT_GE(seen.size(), 3u) << steps.dump();
    EXPECT_EQ(seen.front(), "enter") << steps.dump();
    // Hovering until the drop; GTK leaves the view just before it drops.
    auto hovered = seen.end() - 1;
    if (hovered[-1] == "leave") --hovered;
    EXPECT_GT(hovered - seen.begin(), 1) << steps.dump();
    EXPECT_TRUE(std::all_of(seen.begin() + 1, hovered, [](const auto& k) { return k == "over"; }))
        << steps.dump();
    EXPECT_EQ(steps.back(), (json{{"type", "drop"}, {"paths", {m_image.string()}}}));

    // The dialog read the file through the shell and shows the picture it holds.
    EXPECT_TRUE(spin_until([&] { return evaluate(m_view, kPreview) == "4x4"; }))
        << evaluate(m_view, kPreview).value_or("?") << " " << evaluate(m_view, kError).value_or("");
    EXPECT_EQ(evaluate(m_view, kDragging), "false");
    EXPECT_EQ(evaluate(m_view, kError), "");
    auto answer = read_through_page(m_image);
    ASSERT_EQ(answer.value("status", 0), 200) << answer.dump();
    EXPECT_EQ(json::parse(answer["body"].get<std::string>()), json(m_image_bytes));
}

TEST_F(FileDropDesktop, ADragThatLeavesWithoutDroppingSendsLeaveAndAllowsNoRead) {
    auto source = start_source();
    const auto from = source->area();
    ASSERT_TRUE(from);
    const Rect view = view_area();
    const int x = view.x + 120, y = view.y + view.height - 80;
    Pointer pointer;
    pointer.jump_to(from->centre_x(), from->centre_y());
    pointer.button(true);
    pointer.move_to(from->centre_x() - 30, from->centre_y());
    // In, out over the source, in again and out again; let go over the source, which takes
    // no drops.
    for (int pass = 0; pass < 2; ++pass) {
        pointer.move_to(x, y, 40);
        ASSERT_TRUE(spin_until([&] {
            const auto seen = kinds(drops());
            return !seen.empty() && seen.back() == "over";
        })) << drops().dump();
        EXPECT_TRUE(spin_until([&] { return evaluate(m_view, kDragging) == "true"; }));
        pointer.move_to(from->centre_x(), from->centre_y(), 40);
        ASSERT_TRUE(spin_until([&] {
            const auto seen = kinds(drops());
            return !seen.empty() && seen.back() == "leave";
        })) << drops().dump();
        EXPECT_TRUE(spin_until([&] { return evaluate(m_view, kDragging) == "false"; }));
    }
    pointer.button(false);
    ASSERT_TRUE(spin_until([&] { return source->said("end"); }));
    EXPECT_TRUE(source->said("failed"));
    spin_for(0.5);

    const auto steps = drops();
    const auto seen = kinds(steps);
    EXPECT_TRUE(enters_and_hovers(seen)) << steps.dump();
    // Exactly two passes, each an enter, hovering and a leave.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "enter"), 2) << steps.dump();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "leave"), 2) << steps.dump();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "drop"), 0) << steps.dump();
    const auto second = std::find(seen.begin(), seen.end(), "leave") + 1;
    EXPECT_TRUE(enters_and_hovers(seen, static_cast<std::size_t>(second - seen.begin())))
        << steps.dump();
    EXPECT_EQ(seen.back(), "leave");

    EXPECT_EQ(evaluate(m_view, kPreview), "");
    EXPECT_EQ(evaluate(m_view, kError), "");
    auto answer = read_through_page(m_image);
    EXPECT_EQ(answer.value("status", 0), 400) << answer.dump();
    EXPECT_EQ(answer.value("body", ""), json("forbidden path: " + m_image.string()).dump());
}

}  // namespace
}  // namespace shell::gtk
