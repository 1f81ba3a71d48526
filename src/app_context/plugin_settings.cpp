/*
 * Turns the settings of the plugins that have any into JSON text keyed by plugin name.
 * ordered_json keeps keys in insertion order, so output follows the order of assignments below;
 * any other plugin gets nullopt.
 */
#include "app_context/plugin_settings.h"

#include <nlohmann/json.hpp>

namespace app_context {
namespace {

const char* install_mode_name(WindowsInstallMode mode) {
    switch (mode) {
        case WindowsInstallMode::BasicUi:
            return "basicUi";
        case WindowsInstallMode::Quiet:
            return "quiet";
        case WindowsInstallMode::Passive:
            return "passive";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer; it
    // falls back to "passive".
    return "passive";
}

}  // namespace

std::optional<std::string> PluginSettings::entry_json(std::string_view plugin) const {
    nlohmann::ordered_json entry;
    if (plugin == "deep-link") {
        entry["desktop"]["schemes"] = deep_link.desktop_schemes;
    } else if (plugin == "updater") {
        entry["active"] = updater.active;
        entry["dialog"] = updater.dialog;
        entry["endpoints"] = updater.endpoints;
        entry["pubkey"] = updater.pubkey;
        entry["windows"]["installMode"] = install_mode_name(updater.windows_install_mode);
    } else {
        // No JSON is produced for unknown plugins, so callers can tell "no settings" from an empty
        // object.
        return std::nullopt;
    }
    return entry.dump();
}

}  // namespace app_context
