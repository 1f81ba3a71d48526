#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/capability.h"
#include "result.h"

namespace app_context {

// A named permission of a module's catalogue: the commands it allows, the permissions it
// pulls in (full identifiers), and path patterns it adds to the module's plugin-wide scope.
struct PermissionSet {
    std::string name;
    std::vector<std::string> commands;
    std::vector<std::string> includes;
    std::vector<std::string> scope_allow;
    std::vector<std::string> scope_deny;
};

// What the shell offers of one plugin or core module: its commands and named sets. Every
// command also has an implicit "allow-<command>" and "deny-<command>" permission, written with
// hyphens for underscores.
struct ModulePermissions {
    std::string module;      // permission module: "fs", "core:window", "core"
    std::string plugin_key;  // command key part: "fs", "window", "core"
    std::vector<std::string> commands;
    std::vector<PermissionSet> sets;
};

// A permission looked up in the catalogue.
struct CataloguePermission {
    const ModulePermissions* module = nullptr;
    const PermissionSet* set = nullptr;  // null for an implicit allow-/deny- permission
    std::string command;                 // the command of an implicit permission
    bool deny = false;
};

// The shell's permission data for its twenty plugin keys. Built once, read-only after.
// Thread-safety: immutable; any thread.
class PermissionCatalogue {
public:
    static PermissionCatalogue builtin();

    const ModulePermissions* find_module(std::string_view module) const;
    // Errors: "unknown permission `<identifier>`".
    [[nodiscard]] Result<CataloguePermission> find(const PermissionId& id) const;
    std::span<const ModulePermissions> modules() const { return m_modules; }

private:
    std::vector<ModulePermissions> m_modules;
};

}  // namespace app_context
