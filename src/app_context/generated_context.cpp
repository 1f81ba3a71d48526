/*
 * Turns a ContextDefinition of compiled-in values into a GeneratedContext. compiled_definition
 * fills the definition from the build's constants and ContextSettings. create then runs build,
 * which copies the plain values and parses or validates the rest: security settings, development
 * address and package version. After that, create resolves command access over the built-in
 * permission catalogue and keeps the assets. A failing step stops creation, and its error is
 * prefixed with the step and then "create context: ", so the first bad value in that order is the
 * one reported.
 */
#include "app_context/generated_context.h"

#include <cassert>

#include "app_context/default_icon.h"
#include "version.h"

namespace app_context {
namespace {

template <class T>
Result<T> step(std::string_view name, Result<T> result) {
    if (!result) return error(std::string(name) + ": " + result.error());
    return result;
}

Result<SecuritySettings> security_settings(const ContextDefinition& definition) {
    SecuritySettings security;
    // Policy errors are not wrapped in step, because their messages already begin with "content
    // security policy:".
    security.csp = TRY(content_security_policy(definition.services));
    security.csp_header = header_text(security.csp);
    // The raw patterns are kept next to the parsed scope.
    security.asset_scope_patterns = definition.asset_scope;
    security.asset_scope =
        TRY(step("asset protocol scope", PathScope::parse(definition.asset_scope, {})));
    // Every identifier's form is checked here; whether the catalogue knows it is checked when
    // the command access is resolved.
    for (const auto& capability : definition.capabilities)
        for (const auto& entry : capability.permissions)
            TRY(step("capability `" + capability.identifier + "`",
                     parse_permission_id(entry.identifier)));
    // Capabilities are copied only after every identifier has parsed, and create resolves access
    // from this copy.
    security.capabilities = definition.capabilities;
    return security;
}

Result<void> build(AppConfig& config, PackageInfo& package, ContextDefinition& definition) {
    // Plain values are copied before any check runs, so a failing step leaves config partly
    // filled; create then discards the whole context.
    config.identity = definition.identity;
    config.windows = definition.windows;
    config.security = TRY(security_settings(definition));
    // An address with no scheme, such as "localhost:5173", fails here.
    config.build.dev_url = TRY(step("development server address", Url::parse(definition.dev_url)));
    config.build.frontend_dist = definition.frontend_dist;
    config.bundle = definition.bundle;
    config.plugins = definition.plugins;

    package.name = definition.identity.product_name;
    package.version =
        TRY(step("package version", SemanticVersion::parse(definition.identity.version)));
    package.authors = definition.authors;
    package.description = definition.description;
    package.short_name = definition.short_name;
    return {};
}

}  // namespace

ContextDefinition compiled_definition(const ContextSettings& settings) {
    ContextDefinition definition;
    definition.identity = {
        "Murnavel", std::string(kContextVersion),
        settings.bundle_identifier.empty() ? std::string(kIdentifier) : settings.bundle_identifier};
    definition.authors = {settings.author};
    definition.description =
        "AI-powered meeting assistant that captures, transcribes, and summarizes your meetings";
    definition.short_name = "murnavel";
    definition.windows = {main_window_config()};
    definition.services = settings.services;
    definition.asset_scope = {"$APPDATA/**"};
    definition.capabilities = default_capabilities();
    definition.dev_url = "http://localhost:5173/";
    definition.frontend_dist = "../dist";
    definition.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                               "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
    definition.bundle.external_binaries = {"binaries/murnavel-ffmpeg"};
    definition.plugins.updater.endpoints = settings.updater_endpoints;
    definition.plugins.updater.pubkey = settings.updater_pubkey;
    return definition;
}

Result<GeneratedContext> GeneratedContext::create(ContextDefinition definition,
                                                  std::unique_ptr<const AssetTable> assets) {
    assert(assets);
    GeneratedContext context;
    auto built = build(context.m_config, context.m_package, definition);
    if (!built) return error("create context: " + built.error());
    // Access is resolved from the capabilities that build copied, so this must follow build.
    // Identifiers missing from the catalogue fail here, under "command access".
    context.m_catalogue = PermissionCatalogue::builtin();
    auto access =
        CommandAccess::resolve(context.m_config.security.capabilities, context.m_catalogue);
    if (!access) return error("create context: command access: " + access.error());
    context.m_access = std::move(*access);
    // The assets move in only on success; on an earlier return they are destroyed along with the
    // parameter.
    context.m_assets = std::move(assets);
    return context;
}

// Every context returns the same shared pixels.
std::span<const std::uint8_t> GeneratedContext::default_window_icon() const {
    return app_context::default_window_icon();
}

Result<GeneratedContext> create_generated_context(std::unique_ptr<const AssetTable> assets,
                                                  const ContextSettings& settings) {
    return GeneratedContext::create(compiled_definition(settings), std::move(assets));
}

}  // namespace app_context
