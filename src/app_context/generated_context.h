#pragma once

// The application's compiled-in configuration, built once at start:
//
//     auto context = app_context::create_generated_context(std::move(assets));
//     if (!context) { /* print context.error(), exit 101 */ }
//     context->access().allows("main", "plugin:store|load");  // true

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app_context/app_config.h"
#include "app_context/asset_table.h"
#include "app_context/command_access.h"
#include "app_context/permission_catalogue.h"
#include "result.h"

namespace app_context {

// The settings of this build that the context takes from outside its own constants.
struct ContextSettings {
    std::string bundle_identifier;  // empty: the build's identifier
    std::string author = "The Murnavel developers";
    ServiceDomains services;
    std::vector<std::string> updater_endpoints = UpdaterSettings{}.endpoints;
    std::string updater_pubkey = UpdaterSettings{}.pubkey;
};

// The compiled-in values before they are parsed and validated; creation turns them into the
// context. Tests change one value to see creation fail.
struct ContextDefinition {
    Identity identity;
    std::vector<std::string> authors;
    std::string description;
    std::string short_name;
    std::vector<WindowConfig> windows;
    ServiceDomains services;
    std::vector<std::string> asset_scope;
    std::vector<Capability> capabilities;
    std::string dev_url;
    std::string frontend_dist;
    BundleSettings bundle;
    PluginSettings plugins;
};

// The constants of this build with `settings` applied.
ContextDefinition compiled_definition(const ContextSettings& settings = {});

// The generated application context: configuration, package information, default window icon,
// embedded assets and the command access of the windows. Never changes once built.
// Thread-safety: immutable; any thread.
class GeneratedContext {
public:
    // Parses and validates `definition` (version, permission identifiers, label and path
    // patterns, development server address, policy settings) and resolves the command access.
    // Errors: "create context: <step>: <cause>", e.g. "create context: package version:
    // invalid semantic version `1.5`: expected major.minor.patch".
    // Requires: `assets` is not null.
    [[nodiscard]] static Result<GeneratedContext> create(ContextDefinition definition,
                                                         std::unique_ptr<const AssetTable> assets);

    const AppConfig& config() const { return m_config; }
    const PackageInfo& package_info() const { return m_package; }
    std::span<const std::uint8_t> default_window_icon() const;
    const AssetTable& assets() const { return *m_assets; }
    const PermissionCatalogue& permission_catalogue() const { return m_catalogue; }
    const CommandAccess& access() const { return m_access; }

private:
    GeneratedContext() = default;

    AppConfig m_config;
    PackageInfo m_package;
    std::unique_ptr<const AssetTable> m_assets;
    PermissionCatalogue m_catalogue;
    CommandAccess m_access;
};

// The context of this build: compiled_definition(settings), created over `assets`.
[[nodiscard]] Result<GeneratedContext> create_generated_context(
    std::unique_ptr<const AssetTable> assets, const ContextSettings& settings = {});

}  // namespace app_context
