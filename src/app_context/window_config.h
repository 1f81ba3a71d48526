/*
 * Describes one application window as a plain aggregate with a default on every field. A
 * default-constructed WindowConfig is therefore already an 800 by 600 window that is visible,
 * resizable and decorated, with a visible title bar. Callers change only what differs, as
 * main_window_config does for the main window's label, page, title, size, overlay title bar and
 * light theme.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace app_context {

enum class TitleBarStyle { Visible, Transparent, Overlay };
// Theme has no default enumerator; WindowConfig holds it as an optional, so no theme is fixed
// unless a caller sets one.
enum class Theme { Light, Dark };

// A point in logical pixels; here it is used only for traffic_light_position.
struct LogicalPosition {
    double x = 0;
    double y = 0;
};

// One declared window, with the shell's window configuration keys as fields (camelCase keys
// in snake_case). Unset optionals keep the shell's defaults. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::optional<Theme> theme;

    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;

    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool visible_on_all_workspaces = false;
    bool accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool disable_input_accessory_view = false;

    // Position and size limits start unset, unlike width and height, which always carry a value.
    std::optional<double> x, y;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<bool> prevent_overflow;
    std::optional<LogicalPosition> traffic_light_position;
    std::optional<std::string> background_color;
    std::optional<std::string> user_agent;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    std::optional<bool> devtools;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> window_effects;
    std::optional<std::string> data_directory;
    // Sixteen raw bytes when set.
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
};

// The one window declared at build time: "main", created at start.
WindowConfig main_window_config();

}  // namespace app_context
