/*
 * Builds the two compiled-in capabilities and checks the text form of permission identifiers. Each
 * capability holds a fixed window list and its permission entries in declaration order.
 * main_window also appends one scoped "fs:scope" entry at the end. parse_permission_id splits at
 * the last colon, so a three-part identifier keeps "core:<name>" as its module.
 */
#include "app_context/capability.h"

namespace app_context {
namespace {

// A part must be non-empty and made only of lower-case ASCII letters, digits and hyphens, with no
// hyphen at either end. Inner runs such as "a--b" pass.
bool is_name(std::string_view part) {
    if (part.empty() || part.front() == '-' || part.back() == '-') return false;
    for (char c : part) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Each identifier becomes an entry with no scope, in the order given.
std::vector<PermissionEntry> entries(std::initializer_list<std::string_view> identifiers) {
    std::vector<PermissionEntry> list;
    for (auto identifier : identifiers) list.push_back({std::string(identifier), std::nullopt});
    return list;
}

Capability dictation_overlays() {
    Capability capability;
    capability.identifier = "dictation-overlays";
    capability.description =
        "Dictation pill and mini-widget overlay windows (widget hover panel resizes its own "
        "window; pill error actions focus the main window)";
    capability.windows = {"dictation-pill", "dictation-widget"};
    capability.permissions = entries({
        "core:event:default",
        "core:window:default",
        "core:window:allow-start-dragging",
        "core:window:allow-set-size",
        "core:window:allow-set-position",
        "core:window:allow-outer-position",
        "core:window:allow-inner-size",
        "core:window:allow-scale-factor",
        "core:window:allow-set-focus",
        "core:window:allow-show",
        "core:window:allow-unminimize",
        "core:webview:default",
        "core:app:default",
        "core:path:default",
        "core:resources:default",
    });
    return capability;
}

Capability main_window() {
    Capability capability;
    capability.identifier = "main";
    capability.description = "Main window capability with file system and media access";
    capability.windows = {"main"};
    capability.permissions = entries({
        "fs:default",
        "fs:allow-read-file",
        "fs:read-all",
        "fs:write-all",
        "fs:allow-app-read",
        "fs:allow-app-write",
        "fs:allow-download-write",
        "fs:allow-download-read",
        "fs:scope-download",
        "core:path:default",
        "core:event:default",
        "core:window:default",
        "core:app:default",
        "core:resources:default",
        "core:menu:default",
        "core:tray:default",
        "core:window:allow-set-title",
        "core:window:allow-start-dragging",
        "store:default",
        "notification:default",
        "notification:allow-is-permission-granted",
        "updater:default",
        "updater:allow-check",
        "updater:allow-download-and-install",
        "process:allow-restart",
        "process:allow-exit",
        "clipboard-manager:default",
        "clipboard-manager:allow-write-text",
    });
    // The one scoped entry goes last. Its allow patterns all begin with a base directory variable,
    // and its deny list is empty.
    capability.permissions.push_back(
        {"fs:scope", EntryScope{{"$APPDATA/**", "$HOME/**", "$DESKTOP/**", "$DOWNLOAD/**",
                                 "$DOCUMENT/**", "$PICTURE/**"},
                                {}}});
    return capability;
}

}  // namespace

Result<PermissionId> parse_permission_id(std::string_view text) {
    auto fail = [&](std::string_view cause) {
        return error("invalid permission identifier `" + std::string(text) +
                     "`: " + std::string(cause));
    };
    // Worked example: "core:window:allow-set-size" splits into module "core:window" and name
    // "allow-set-size", and "fs:read-all" splits into "fs" and "read-all". A text with no colon
    // fails before any name check.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("expected <module>:<permission>");
    std::string_view module = text.substr(0, colon);
    std::string_view name = text.substr(colon + 1);
    if (!is_name(name)) return fail("invalid permission name");
    // With the "core:" prefix only the remainder is checked: "core:window" passes, while "core:"
    // with nothing after fails. A bare "core" module, as in "core:default", takes the plain-name
    // branch and passes.
    if (module.starts_with("core:")) {
        if (!is_name(module.substr(5))) return fail("invalid core module name");
    } else if (!is_name(module)) {
        return fail("invalid module name");
    }
    return PermissionId{std::string(module), std::string(name)};
}

// The order matters to resolution: grants from the overlay capability are recorded before those
// from "main", and the grant-order tests depend on it.
std::vector<Capability> default_capabilities() {
    return {dictation_overlays(), main_window()};
}

}  // namespace app_context
