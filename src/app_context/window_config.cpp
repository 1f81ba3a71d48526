#include "app_context/window_config.h"

namespace app_context {

WindowConfig main_window_config() {
    WindowConfig window;
    window.label = "main";
    window.create = true;
    window.url = "index.html";
    window.title = "Murnavel";
    window.width = 1300;
    window.height = 840;
    window.title_bar_style = TitleBarStyle::Overlay;
    window.hidden_title = true;
    // Fixed: the window stays light whatever the desktop's appearance.
    window.theme = Theme::Light;
    return window;
}

}  // namespace app_context
