#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <libayatana-appindicator/app-indicator.h>

#include "shell/shell.h"

// A tray icon through Ayatana AppIndicator (StatusNotifierItem with a D-Bus menu). The menu is
// rebuilt whole on every set_menu.
// Lifetime: until the shell ends. Thread-safety: as shell::Tray; constructed on the main thread.
namespace shell::gtk::detail {

// Writes the tray icon as "<folder>/<id>-icon.png" (RGBA pixels, `size` square); an empty
// image gives a plain square. Errors: "icon: <cause>".
[[nodiscard]] Result<std::filesystem::path> write_icon_file(const std::filesystem::path& folder,
                                                            const std::string& id,
                                                            std::span<const std::uint8_t> rgba,
                                                            int size);

class IndicatorTray final : public Tray {
public:
    // `icon` is a PNG file; its folder becomes the indicator's icon theme path.
    IndicatorTray(std::string id, const std::string& tooltip, const std::filesystem::path& icon,
                  std::function<void(const std::string&)> on_menu_event);
    ~IndicatorTray() override;

    const std::string& id() const override { return m_id; }
    Result<void> set_menu(Menu menu) override;

private:
    Result<void> apply(const Menu& menu);

    const std::string m_id;
    std::function<void(const std::string&)> m_on_menu_event;
    AppIndicator* m_indicator = nullptr;  // main thread only
    GtkWidget* m_menu = nullptr;          // main thread only
};

}  // namespace shell::gtk::detail
