#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace app_context {

// A scope carried by a permission entry: path patterns allowed and denied.
struct EntryScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// One entry of a capability: a permission identifier ("core:window:allow-set-size",
// "fs:read-all"), optionally with a scope.
struct PermissionEntry {
    std::string identifier;
    std::optional<EntryScope> scope;
};

// A named permission set granted to windows, as declared.
// Thread-safety: a plain value.
struct Capability {
    std::string identifier;
    std::string description;
    bool local = true;                     // applies to the embedded interface
    std::vector<std::string> remote_urls;  // remote origins it also applies to (URL globs)
    std::vector<std::string> windows;      // window label globs
    std::vector<std::string> webviews;     // webview label globs
    std::vector<PermissionEntry> permissions;
};

// A permission identifier split into its module and its permission name: "core:window" and
// "allow-set-size", or "fs" and "default".
struct PermissionId {
    std::string module;
    std::string name;
};

// Checks the form "<module>:<name>" where the module is a plugin name or "core" or
// "core:<name>", each part lower-case letters, digits and inner hyphens.
// Errors: "invalid permission identifier `<text>`: <cause>".
[[nodiscard]] Result<PermissionId> parse_permission_id(std::string_view text);

// The two capabilities compiled in: "dictation-overlays" (windows "dictation-pill" and
// "dictation-widget") and then "main" (window "main").
std::vector<Capability> default_capabilities();

}  // namespace app_context
