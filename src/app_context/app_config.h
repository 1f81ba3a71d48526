#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/capability.h"
#include "app_context/content_security_policy.h"
#include "app_context/path_scope.h"
#include "app_context/plugin_settings.h"
#include "app_context/semantic_version.h"
#include "app_context/window_config.h"
#include "result.h"

namespace app_context {

// The application's own version; the build's version header follows it.
inline constexpr std::string_view kContextVersion = "1.5.19";

struct Identity {
    std::string product_name;
    std::string version;
    std::string bundle_identifier;
};

// What the shell reports as the application's package.
struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::vector<std::string> authors;
    std::string description;
    std::string short_name;  // the lower-case name of the native package
};

// An absolute URL split into its parts; `path` keeps its leading '/' (empty if none).
struct Url {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;

    // Accepts "<scheme>://<host>[:<port>][/<path>]". Errors: "invalid url `<text>`: <cause>".
    [[nodiscard]] static Result<Url> parse(std::string_view text);
};

struct BuildSettings {
    Url dev_url;                // the local server the interface loads from in development
    std::string frontend_dist;  // the built interface, relative to the native project
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::vector<std::string> external_binaries;
};

struct SecuritySettings {
    ContentSecurityPolicy csp;
    std::string csp_header;  // header_text(csp)
    std::vector<std::string> asset_scope_patterns;
    PathScope asset_scope;
    std::vector<Capability> capabilities;
};

// The configuration record of the generated context.
struct AppConfig {
    Identity identity;
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    PluginSettings plugins;
};

}  // namespace app_context
