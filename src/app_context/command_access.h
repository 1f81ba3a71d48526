#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/capability.h"
#include "app_context/glob_pattern.h"
#include "app_context/path_scope.h"
#include "result.h"

namespace app_context {

class PermissionCatalogue;

// Who makes a call: the window (and webview) of the page, and whether the page is the
// embedded interface or a remote origin.
struct Caller {
    std::string_view window_label;
    std::string_view webview_label;              // empty: not matched against webview patterns
    std::optional<std::string_view> remote_url;  // set for a page outside the embedded interface
};

// One grant of a command: where the page must come from and which labels it must carry.
struct CommandGrant {
    std::optional<GlobPattern> remote_url;  // empty: the local (embedded) interface
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;

    bool admits(const Caller& caller) const;
};

// A plugin-wide scope: the pattern texts in the order resolved (repeats kept), and the parsed
// scope that checks paths.
struct PluginScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    PathScope scope;
};

// The command access the capabilities resolve to: per command key ("plugin:<key>|<command>")
// the grants that admit it, the denied commands, and the plugin-wide path scopes.
// Built once when the context is created. Thread-safety: immutable; any thread.
class CommandAccess {
public:
    // Resolves the capabilities in order; each entry adds one grant per command it reaches.
    // Errors: "capability `<id>`: <cause>" for an invalid or unknown permission identifier, a
    // label or URL pattern that does not parse, a scope pattern that does not parse, or a
    // scope on an entry that grants commands (only plugin-wide scopes are supported).
    [[nodiscard]] static Result<CommandAccess> resolve(std::span<const Capability> capabilities,
                                                       const PermissionCatalogue& catalogue);

    // A key outside "plugin:" names an application command: it is never looked up (the
    // application declares no permissions) and is always admitted. A plugin key is admitted
    // when no denying grant and some allowing grant admits the caller.
    bool allows(const Caller& caller, std::string_view command_key) const;
    // The same for a page of the embedded interface in `window_label`.
    bool allows(std::string_view window_label, std::string_view command_key) const;

    // The grants of a key; empty when none.
    std::span<const CommandGrant> grants(std::string_view command_key) const;
    // Every command key the embedded interface in `window_label` may call, sorted.
    std::vector<std::string> commands_for_window(std::string_view window_label) const;

    // The plugin-wide scope of `plugin_key`; null when it has none.
    const PluginScope* plugin_scope(std::string_view plugin_key) const;
    // Whether a file-system command may touch `path`: it must match an allow pattern and no
    // deny pattern of the file-system plugin's scope.
    bool fs_path_allowed(const std::filesystem::path& path,
                         const BaseDirectoryResolver& resolver) const;

    // False: application commands need no grant.
    bool application_permissions() const { return false; }

private:
    using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

    static std::span<const CommandGrant> grants_in(const GrantTable& table,
                                                   std::string_view command_key);

    GrantTable m_allowed;
    GrantTable m_denied;
    std::map<std::string, PluginScope, std::less<>> m_scopes;
};

}  // namespace app_context
