#include "dictation/overlay.h"

#include <algorithm>
#include <atomic>

#include "database/manager.h"
#include "dictation/prefs.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

namespace dictation::overlay {
namespace {

constexpr std::string_view kModule = "dictation";
constexpr double kPillWidth = 500, kPillHeight = 88;
constexpr double kWidgetSize = 48;

std::atomic<std::uint64_t> g_move_gen{0};
std::atomic<std::int64_t> g_settle_ms{400};

std::vector<Monitor> monitors_of(shell::Shell& shell, std::optional<Monitor>* primary) {
    std::vector<Monitor> out;
    for (const auto& info : shell.monitors()) {
        Monitor monitor{info.x, info.y, info.width, info.height};
        if (primary && info.primary && !*primary) *primary = monitor;
        out.push_back(monitor);
    }
    if (primary && !*primary && !out.empty()) *primary = out.front();
    return out;
}

// Posts `work` to the main thread with the shell; nothing without windows.
void on_main(const ipc::AppHandle& app, std::function<void(shell::Shell&)> work) {
    auto* shell = app.shell();
    if (!shell || !shell->has_windows()) return;
    shell->run_on_main([shell, work = std::move(work)] { work(*shell); });
}

runtime::Task<void> persist_after_settle(ipc::AppHandle app, std::uint64_t generation,
                                         std::pair<double, double> position) {
    co_await runtime::sleep(std::chrono::milliseconds(g_settle_ms.load()));
    if (g_move_gen.load() != generation) co_return;
    auto state = app.state<database::AppState>();
    if (!state) co_return;
    auto job = [state, position] {
        return prefs::set_widget_position(state->db_manager.pool(),
                                          {position.first, position.second});
    };
    auto stored = co_await runtime::spawn_blocking(std::move(job));
    if (!stored)
        logging::warn(kModule, "[dictation] failed to persist widget position: {}", stored.error());
}

void attach_widget_move_persistence(const ipc::AppHandle& app, shell::Window& widget) {
    widget.on_moved([app, &widget] {
        const std::uint64_t generation = ++g_move_gen;
        auto position = widget.outer_position();
        if (!position) return;
        runtime::spawn(persist_after_settle(app, generation, *position));
    });
}

void create_overlay_window(const ipc::AppHandle& app, shell::Shell& shell, const char* label,
                           double width, double height) {
    std::optional<Monitor> primary;
    monitors_of(shell, &primary);
    auto [x, y] = default_position(primary, width, height);
    shell::PanelOptions options;
    options.label = label;
    options.width = static_cast<int>(width);
    options.height = static_cast<int>(height);
    options.x = static_cast<int>(x);
    options.y = static_cast<int>(y);
    auto created = shell.create_panel(std::move(options));
    if (!created) {
        logging::error(kModule, "[dictation] failed to create {} window: {}",
                       std::string_view(label) == kPillLabel ? "pill" : "widget", created.error());
        return;
    }
    logging::info(kModule, "[dictation] created overlay panel '{}'", label);
    if (std::string_view(label) == kWidgetLabel) attach_widget_move_persistence(app, **created);
}

}  // namespace

std::pair<double, double> clamp_to_monitors(const std::vector<Monitor>& monitors, double x,
                                            double y, double width, double height) {
    if (monitors.empty()) return {x, y};
    const Monitor* chosen = &monitors.front();
    for (const auto& monitor : monitors) {
        if (x >= monitor.x && x < monitor.x + monitor.width && y >= monitor.y &&
            y < monitor.y + monitor.height) {
            chosen = &monitor;
            break;
        }
    }
    const double max_x = std::max(chosen->x + chosen->width - width, chosen->x);
    const double max_y = std::max(chosen->y + chosen->height - height, chosen->y);
    return {std::min(std::max(x, chosen->x), max_x), std::min(std::max(y, chosen->y), max_y)};
}

std::pair<double, double> default_position(const std::optional<Monitor>& primary, double width,
                                           double height) {
    if (!primary) return {100, 100};
    return {primary->x + (primary->width - width) * 0.5,
            primary->y + primary->height - height - 60};
}

std::pair<double, double> pill_position_for_widget(std::pair<double, double> widget) {
    return {widget.first + kWidgetSize / 2 - kPillWidth / 2,
            widget.second + kWidgetSize - kPillHeight};
}

void set_move_settle_for_tests(std::chrono::milliseconds delay) {
    g_settle_ms = delay.count();
}

void ensure_windows(const ipc::AppHandle& app) {
    on_main(app, [app](shell::Shell& shell) {
        if (!shell.window(kPillLabel))
            create_overlay_window(app, shell, kPillLabel, kPillWidth, kPillHeight);
        if (!shell.window(kWidgetLabel))
            create_overlay_window(app, shell, kWidgetLabel, kWidgetSize, kWidgetSize);
    });
}

void show_pill_at_anchor(const ipc::AppHandle& app,
                         std::optional<std::pair<double, double>> anchor) {
    on_main(app, [anchor](shell::Shell& shell) {
        std::optional<Monitor> primary;
        auto monitors = monitors_of(shell, &primary);
        auto* widget = shell.window(kWidgetLabel);
        std::optional<std::pair<double, double>> place = anchor;
        if (!place && widget) place = widget->outer_position();
        if (!place) place = default_position(primary, kWidgetSize, kWidgetSize);
        auto wished = pill_position_for_widget(*place);
        auto [x, y] =
            clamp_to_monitors(monitors, wished.first, wished.second, kPillWidth, kPillHeight);
        if (widget) (void)widget->hide();
        if (auto* pill = shell.window(kPillLabel)) {
            (void)pill->move_to(x, y);
            (void)pill->show();
        }
    });
}

void hide_pill(const ipc::AppHandle& app, bool show_widget_after) {
    on_main(app, [show_widget_after](shell::Shell& shell) {
        if (auto* pill = shell.window(kPillLabel)) (void)pill->hide();
        if (show_widget_after)
            if (auto* widget = shell.window(kWidgetLabel)) (void)widget->show();
    });
}

void hide_all(const ipc::AppHandle& app) {
    on_main(app, [](shell::Shell& shell) {
        if (auto* pill = shell.window(kPillLabel)) (void)pill->hide();
        if (auto* widget = shell.window(kWidgetLabel)) (void)widget->hide();
    });
}

void show_widget(const ipc::AppHandle& app) {
    on_main(app, [](shell::Shell& shell) {
        if (auto* widget = shell.window(kWidgetLabel)) (void)widget->show();
    });
}

void apply_widget_position(const ipc::AppHandle& app, double x, double y) {
    on_main(app, [x, y](shell::Shell& shell) {
        auto* widget = shell.window(kWidgetLabel);
        if (!widget) return;
        auto [cx, cy] =
            clamp_to_monitors(monitors_of(shell, nullptr), x, y, kWidgetSize, kWidgetSize);
        (void)widget->move_to(cx, cy);
    });
}

}  // namespace dictation::overlay
