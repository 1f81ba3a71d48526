#include "shell/gtk/indicator_tray.h"

#include <vector>

#include "shell/gtk/main_thread.h"

namespace shell::gtk::detail {
namespace {

struct ItemData {
    std::string id;
    const std::function<void(const std::string&)>* on_menu_event;
};

void on_activate(GtkMenuItem*, gpointer raw) {
    auto* data = static_cast<ItemData*>(raw);
    if (*data->on_menu_event) (*data->on_menu_event)(data->id);
}

}  // namespace

Result<std::filesystem::path> write_icon_file(const std::filesystem::path& folder,
                                              const std::string& id,
                                              std::span<const std::uint8_t> rgba, int size) {
    std::vector<std::uint8_t> pixels(rgba.begin(), rgba.end());
    if (size <= 0 || pixels.size() != static_cast<std::size_t>(size) * size * 4) {
        size = 32;
        pixels.assign(static_cast<std::size_t>(size) * size * 4, 0xff);
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return error("icon: " + ec.message());
    const auto path = folder / (id + "-icon.png");
    GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size,
                                                size, size * 4, nullptr, nullptr);
    GError* failure = nullptr;
    const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", &failure, nullptr);
    g_object_unref(image);
    if (!saved) {
        std::string cause = failure ? failure->message : "unknown";
        g_clear_error(&failure);
        return error("icon: " + cause);
    }
    return path;
}

IndicatorTray::IndicatorTray(std::string id, const std::string& tooltip,
                             const std::filesystem::path& icon,
                             std::function<void(const std::string&)> on_menu_event)
    : m_id(std::move(id)), m_on_menu_event(std::move(on_menu_event)) {
    const auto icon_name = icon.stem().string();
    m_indicator = app_indicator_new_with_path(m_id.c_str(), icon_name.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                              icon.parent_path().c_str());
    app_indicator_set_title(m_indicator, tooltip.c_str());
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
}

IndicatorTray::~IndicatorTray() {
    if (m_indicator) g_object_unref(m_indicator);
}

Result<void> IndicatorTray::set_menu(Menu menu) {
    return run_or_post([this, menu = std::move(menu)]() -> Result<void> { return apply(menu); });
}

Result<void> IndicatorTray::apply(const Menu& menu) {
    GtkWidget* built = gtk_menu_new();
    if (!built) return error("tray: cannot create a menu");
    for (const auto& entry : menu) {
        GtkWidget* item = entry.kind == MenuItem::Kind::Separator
                              ? gtk_separator_menu_item_new()
                              : gtk_menu_item_new_with_label(entry.label.c_str());
        if (!item) {
            gtk_widget_destroy(built);
            return error("tray: cannot create a menu item");
        }
        if (entry.kind == MenuItem::Kind::Item) {
            gtk_widget_set_sensitive(item, entry.enabled);
            if (!entry.id.empty()) {
                auto* data = new ItemData{entry.id, &m_on_menu_event};
                g_signal_connect_data(
                    item, "activate", G_CALLBACK(on_activate), data,
                    [](gpointer raw, GClosure*) { delete static_cast<ItemData*>(raw); },
                    GConnectFlags{});
            }
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(built), item);
    }
    // The indicator keeps its own reference; the old menu goes with ours.
    g_object_ref_sink(built);
    app_indicator_set_menu(m_indicator, GTK_MENU(built));
    if (m_menu) {
        gtk_widget_destroy(m_menu);
        g_object_unref(m_menu);
    }
    m_menu = built;
    return {};
}

}  // namespace shell::gtk::detail
