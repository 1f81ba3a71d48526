#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_context {

enum class WindowsInstallMode { BasicUi, Quiet, Passive };

// The updater's settings. `endpoints` and `pubkey` belong to the release infrastructure; the
// defaults are this build's. `pubkey` is the Base64 text of a minisign public-key file.
struct UpdaterSettings {
    bool active = true;   // carried, not read by the update service
    bool dialog = false;  // carried, not read by the update service
    std::vector<std::string> endpoints{"https://storage.murnavel.app/releases/latest.json"};
    std::string pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUVDRkJDQjNFMUZCNTc1MQpSV1JSVi92aHM3"
        "elBYdkhRWUE4QTF1WnNqc0lOc1hGa0JldDF2RFRXVWhTTEFjVndRQ3lxYlRZQwo=";
    WindowsInstallMode windows_install_mode = WindowsInstallMode::Passive;
};

// The deep-link plugin's settings: the URL schemes registered on the desktop.
struct DeepLinkSettings {
    std::vector<std::string> desktop_schemes{"murnavel"};
};

// Settings of the shell's plugins; plugins not named here run with their defaults.
struct PluginSettings {
    DeepLinkSettings deep_link;
    UpdaterSettings updater;

    // A plugin's entry as JSON text, keys in their stored order ("deep-link":
    // {"desktop":{"schemes":[...]}}; "updater": {"active",...,"windows":{"installMode":...}}).
    // Empty for a plugin without settings.
    std::optional<std::string> entry_json(std::string_view plugin) const;
};

}  // namespace app_context
