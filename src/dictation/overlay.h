#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "ipc/forward.h"

// The two floating panels: the widget (48 × 48) and the pill (500 × 88). Every operation
// posts its work to the shell's main thread and returns at once; without windows (headless,
// tests without a shell) they do nothing.
namespace dictation::overlay {

struct Monitor {
    double x = 0, y = 0, width = 0, height = 0;  // logical points
};

void ensure_windows(const ipc::AppHandle& app);
void show_pill_at_anchor(const ipc::AppHandle& app,
                         std::optional<std::pair<double, double>> anchor);
void hide_pill(const ipc::AppHandle& app, bool show_widget);
void hide_all(const ipc::AppHandle& app);
void show_widget(const ipc::AppHandle& app);
void apply_widget_position(const ipc::AppHandle& app, double x, double y);

// Geometry, in logical points. Pure functions.
std::pair<double, double> clamp_to_monitors(const std::vector<Monitor>& monitors, double x,
                                            double y, double width, double height);
// The default place of a window on the primary monitor: centred, 60 points above the bottom;
// (100, 100) without a monitor.
std::pair<double, double> default_position(const std::optional<Monitor>& primary, double width,
                                           double height);
// The pill's wished place beside the widget at `widget`.
std::pair<double, double> pill_position_for_widget(std::pair<double, double> widget);

inline constexpr const char* kPillLabel = "dictation-pill";
inline constexpr const char* kWidgetLabel = "dictation-widget";
// Tests: how long a move waits before the position is stored.
void set_move_settle_for_tests(std::chrono::milliseconds delay);

}  // namespace dictation::overlay
