/*
 * Resolves declared capabilities against a permission catalogue into per-command grant tables and
 * per-plugin path scopes, then answers access questions from those tables. resolve walks each
 * capability entry and expands its permission, with every set it includes, into a Reach. It then
 * copies one grant per execution context onto each command key reached. Scope patterns are
 * gathered per plugin across all capabilities and parsed once at the end. Lookups consult the deny
 * table before the allow table, so a denial that admits the caller outranks any allow.
 */
#include "app_context/command_access.h"

#include <algorithm>
#include <set>

#include "app_context/permission_catalogue.h"

namespace app_context {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

struct ScopeValues {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// What one capability entry reaches through its permission and every set it pulls in.
struct Reach {
    // Keys have the command_key form, such as "plugin:window|set_size". Being sets, one entry
    // reaching a command through several sets still yields a single key.
    std::set<std::string> allowed;  // command keys
    std::set<std::string> denied;
    std::map<std::string, ScopeValues> scopes;  // by plugin key, in the order reached
    std::set<std::string> visited;              // permission identifiers, against cycles
};

std::string command_key(const ModulePermissions& module, std::string_view command) {
    return std::string(kPluginPrefix) + module.plugin_key + "|" + std::string(command);
}

Result<void> expand(const PermissionCatalogue& catalogue, std::string_view identifier,
                    Reach& reach) {
    // Recording the identifier before expanding means a set reached twice, or a cycle of includes,
    // is expanded once per entry and cannot recurse without end.
    if (!reach.visited.insert(std::string(identifier)).second) return {};
    auto id = TRY(parse_permission_id(identifier));
    auto permission = TRY(catalogue.find(id));
    const ModulePermissions& module = *permission.module;
    // A permission without a set names one command, which is either allowed or denied. A set
    // allows all its commands, adds its scope patterns and then pulls in its includes.
    if (!permission.set) {
        auto& target = permission.deny ? reach.denied : reach.allowed;
        target.insert(command_key(module, permission.command));
        return {};
    }
    for (const auto& command : permission.set->commands)
        reach.allowed.insert(command_key(module, command));
    if (!permission.set->scope_allow.empty() || !permission.set->scope_deny.empty()) {
        // Patterns are appended, never merged, so repeats reached through different sets survive
        // into the final PluginScope lists.
        auto& values = reach.scopes[module.plugin_key];
        values.allow.insert(values.allow.end(), permission.set->scope_allow.begin(),
                            permission.set->scope_allow.end());
        values.deny.insert(values.deny.end(), permission.set->scope_deny.begin(),
                           permission.set->scope_deny.end());
    }
    // The first failing include returns its error and leaves reach partly filled. resolve discards
    // that reach and reports the error under the capability.
    for (const auto& include : permission.set->includes) TRY(expand(catalogue, include, reach));
    return {};
}

Result<std::vector<GlobPattern>> parse_globs(const std::vector<std::string>& texts) {
    std::vector<GlobPattern> patterns;
    for (const auto& text : texts) patterns.push_back(TRY(GlobPattern::parse(text)));
    return patterns;
}

// The grant shapes one capability hands out: one per execution context.
Result<std::vector<CommandGrant>> capability_grants(const Capability& capability) {
    auto windows = TRY(parse_globs(capability.windows));
    auto webviews = TRY(parse_globs(capability.webviews));
    std::vector<CommandGrant> grants;
    // Example: a local capability with two remote URLs yields three grants, all sharing the same
    // parsed window and webview patterns.
    if (capability.local) grants.push_back({std::nullopt, windows, webviews});
    for (const auto& url : capability.remote_urls)
        grants.push_back({TRY(GlobPattern::parse(url)), windows, webviews});
    return grants;
}

bool any_match(const std::vector<GlobPattern>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& pattern) { return pattern.matches(text); });
}

bool any_admits(std::span<const CommandGrant> grants, const Caller& caller) {
    return std::any_of(grants.begin(), grants.end(),
                       [&](const CommandGrant& grant) { return grant.admits(caller); });
}

}  // namespace

// A local grant admits only local callers, and a remote grant admits only remote callers whose URL
// matches its pattern. After that, a window match suffices; an empty webview label never matches
// webview patterns.
bool CommandGrant::admits(const Caller& caller) const {
    if (remote_url.has_value() != caller.remote_url.has_value()) return false;
    if (remote_url && !remote_url->matches(*caller.remote_url)) return false;
    if (any_match(windows, caller.window_label)) return true;
    return !caller.webview_label.empty() && any_match(webviews, caller.webview_label);
}

Result<CommandAccess> CommandAccess::resolve(std::span<const Capability> capabilities,
                                             const PermissionCatalogue& catalogue) {
    CommandAccess access;
    std::map<std::string, ScopeValues> scopes;
    for (const auto& capability : capabilities) {
        auto fail = [&](const std::string& cause) {
            return error("capability `" + capability.identifier + "`: " + cause);
        };
        auto grants = capability_grants(capability);
        if (!grants) return fail(grants.error());
        for (const auto& entry : capability.permissions) {
            Reach reach;
            if (auto expanded = expand(catalogue, entry.identifier, reach); !expanded)
                return fail(expanded.error());
            if (entry.scope) {
                // A scoped entry must reach no command, so only a command-free permission such as
                // "fs:scope" may carry one. Its patterns are filed under the plugin key of its
                // module.
                if (!reach.allowed.empty() || !reach.denied.empty())
                    return fail("scope on `" + entry.identifier +
                                "`: only permissions without commands may carry a scope");
                auto id = TRY(parse_permission_id(entry.identifier));
                auto& values = reach.scopes[catalogue.find_module(id.module)->plugin_key];
                values.allow.insert(values.allow.end(), entry.scope->allow.begin(),
                                    entry.scope->allow.end());
                values.deny.insert(values.deny.end(), entry.scope->deny.begin(),
                                   entry.scope->deny.end());
            }
            // Each entry adds one grant per context for every key it reaches. Separate entries or
            // capabilities that reach the same key add repeat grants, which the tests count;
            // admission treats repeats like one grant.
            for (const auto& key : reach.allowed)
                for (const auto& grant : *grants) access.m_allowed[key].push_back(grant);
            for (const auto& key : reach.denied)
                for (const auto& grant : *grants) access.m_denied[key].push_back(grant);
            for (auto& [plugin, values] : reach.scopes) {
                auto& target = scopes[plugin];
                target.allow.insert(target.allow.end(), values.allow.begin(), values.allow.end());
                target.deny.insert(target.deny.end(), values.deny.begin(), values.deny.end());
            }
        }
    }
    // Each plugin's patterns are parsed once, from every capability together. A bad pattern fails
    // the whole resolve with the plugin named, not the capability.
    for (auto& [plugin, values] : scopes) {
        auto scope = PathScope::parse(values.allow, values.deny);
        if (!scope) return error("scope of plugin `" + plugin + "`: " + scope.error());
        access.m_scopes.emplace(plugin, PluginScope{values.allow, values.deny, std::move(*scope)});
    }
    return access;
}

bool CommandAccess::allows(const Caller& caller, std::string_view command_key) const {
    // A key without the prefix skips both tables; application_permissions is false, so such a key
    // is admitted.
    if (!command_key.starts_with(kPluginPrefix)) return !application_permissions();
    if (any_admits(grants_in(m_denied, command_key), caller)) return false;
    return any_admits(grants(command_key), caller);
}

bool CommandAccess::allows(std::string_view window_label, std::string_view command_key) const {
    // The caller is local with no webview label, so only window patterns decide.
    return allows(Caller{window_label, {}, std::nullopt}, command_key);
}

std::span<const CommandGrant> CommandAccess::grants(std::string_view command_key) const {
    return grants_in(m_allowed, command_key);
}

std::span<const CommandGrant> CommandAccess::grants_in(const GrantTable& table,
                                                       std::string_view command_key) {
    auto found = table.find(command_key);
    if (found == table.end()) return {};
    return found->second;
}

std::vector<std::string> CommandAccess::commands_for_window(std::string_view window_label) const {
    std::vector<std::string> keys;
    // m_allowed is an ordered map, so the result is sorted. Keys are still filtered through
    // allows, so denials and unmatched windows drop out.
    for (const auto& [key, grants] : m_allowed)
        if (allows(window_label, key)) keys.push_back(key);
    return keys;
}

const PluginScope* CommandAccess::plugin_scope(std::string_view plugin_key) const {
    auto found = m_scopes.find(plugin_key);
    return found == m_scopes.end() ? nullptr : &found->second;
}

bool CommandAccess::fs_path_allowed(const std::filesystem::path& path,
                                    const BaseDirectoryResolver& resolver) const {
    // Without an fs scope, every path is refused.
    const PluginScope* fs = plugin_scope("fs");
    return fs && fs->scope.allows(path, resolver);
}

}  // namespace app_context
