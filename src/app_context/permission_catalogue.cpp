/*
 * Builds the fixed catalogue of module permissions and resolves permission ids against it. Each
 * module carries its id, a short key, the commands it exposes and its named permission sets. A set
 * is built positionally from a name, the commands it grants, other permissions it includes as
 * "module:name", path patterns, and a fifth list left empty in every set here. find first looks
 * for a set with the id's name; otherwise it builds a single-command permission from an "allow-"
 * or "deny-" name.
 */
#include "app_context/permission_catalogue.h"

#include <algorithm>

namespace app_context {
namespace {

using Names = std::vector<std::string>;

// Builds one module from its id, key, commands and sets, in that order. Keeping the key separate
// lets core modules use "core:window" as id and "window" as key.
ModulePermissions module(std::string module, std::string key, Names commands,
                         std::vector<PermissionSet> sets) {
    return {std::move(module), std::move(key), std::move(commands), std::move(sets)};
}

// A module whose default set is every command it has.
ModulePermissions open_module(std::string name, Names commands) {
    // The copy is taken before commands is moved into the call below, so the default set keeps its
    // own list.
    Names defaults = commands;
    return module("core:" + name, name, std::move(commands), {{"default", defaults, {}, {}, {}}});
}

// The commands appended after the defaults are in no set, so they are reached only through a
// synthesized "allow-" permission such as "core:app:allow-app-hide".
ModulePermissions app_module() {
    Names defaults{"bundle_type",       "identifier",      "name",
                   "register_listener", "remove_listener", "supports_multiple_windows",
                   "version",           "shell_version"};
    Names commands = defaults;
    commands.insert(commands.end(), {"app_hide", "app_show", "default_window_icon", "set_app_theme",
                                     "set_dock_visibility"});
    return module("core:app", "app", commands, {{"default", defaults, {}, {}, {}}});
}

// Same layout as app_module: the first list forms the default set, and each appended command needs
// its own allow- permission.
ModulePermissions window_module() {
    Names defaults{
        "activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"};
    Names commands = defaults;
    commands.insert(commands.end(), {"center",
                                     "close",
                                     "create",
                                     "destroy",
                                     "hide",
                                     "maximize",
                                     "minimize",
                                     "request_user_attention",
                                     "set_always_on_bottom",
                                     "set_always_on_top",
                                     "set_background_color",
                                     "set_closable",
                                     "set_content_protected",
                                     "set_cursor_grab",
                                     "set_cursor_icon",
                                     "set_cursor_position",
                                     "set_cursor_visible",
                                     "set_decorations",
                                     "set_enabled",
                                     "set_focus",
                                     "set_fullscreen",
                                     "set_icon",
                                     "set_ignore_cursor_events",
                                     "set_max_size",
                                     "set_maximizable",
                                     "set_min_size",
                                     "set_minimizable",
                                     "set_position",
                                     "set_resizable",
                                     "set_shadow",
                                     "set_size",
                                     "set_skip_taskbar",
                                     "set_theme",
                                     "set_title",
                                     "set_title_bar_style",
                                     "set_visible_on_all_workspaces",
                                     "show",
                                     "start_dragging",
                                     "start_resize_dragging",
                                     "toggle_maximize",
                                     "unmaximize",
                                     "unminimize"});
    return module("core:window", "window", commands, {{"default", defaults, {}, {}, {}}});
}

// As with the window module, only the four commands listed first are in the default set.
ModulePermissions webview_module() {
    Names defaults{"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"};
    Names commands = defaults;
    commands.insert(commands.end(),
                    {"clear_all_browsing_data", "create_webview", "create_webview_window",
                     "reparent", "set_webview_focus", "set_webview_position", "set_webview_size",
                     "set_webview_zoom", "webview_close", "webview_hide", "webview_show"});
    return module("core:webview", "webview", commands, {{"default", defaults, {}, {}, {}}});
}

// Has no commands of its own; its default set only includes the default sets of nine core modules,
// spelled "core:<name>:default".
ModulePermissions core_module() {
    Names includes;
    for (auto name :
         {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
        includes.push_back("core:" + std::string(name) + ":default");
    return module("core", "core", {}, {{"default", {}, includes, {}, {}}});
}

ModulePermissions fs_module() {
    Names reads{"exists",
                "fstat",
                "lstat",
                "open",
                "read",
                "read_dir",
                "read_file",
                "read_text_file",
                "read_text_file_lines",
                "read_text_file_lines_next",
                "seek",
                "stat",
                "unwatch",
                "watch"};
    Names writes{"copy_file", "create", "ftruncate", "mkdir", "open",       "remove",
                 "rename",    "seek",   "truncate",  "write", "write_file", "write_text_file"};
    Names commands = reads;
    // reads and writes share "open" and "seek", so the merge skips names already present, and
    // commands holds each name once, reads first.
    for (const auto& name : writes)
        if (std::find(commands.begin(), commands.end(), name) == commands.end())
            commands.push_back(name);
    Names app_dirs;
    for (auto variable : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
        app_dirs.push_back(variable);
        app_dirs.push_back(std::string(variable) + "/*");
    }
    // The default set only reads; the folders it may reach come from scope permissions.
    Names default_reads{"exists",
                        "fstat",
                        "lstat",
                        "read_dir",
                        "read_file",
                        "read_text_file",
                        "read_text_file_lines",
                        "read_text_file_lines_next",
                        "stat"};
    // The "allow-*" sets grant no command directly; they pair a command set with a scope set
    // through their includes. Because find checks sets first, "fs:allow-app-read" resolves to its
    // set here and is never read as a command named app_read.
    return module("fs", "fs", commands,
                  {
                      {"default", default_reads, {}, {}, {}},
                      {"read-all", reads, {}, {}, {}},
                      {"write-all", writes, {}, {}, {}},
                      {"scope-app", {}, {}, app_dirs, {}},
                      {"scope-download", {}, {}, {"$DOWNLOAD", "$DOWNLOAD/*"}, {}},
                      {"allow-app-read", {}, {"fs:read-all", "fs:scope-app"}, {}, {}},
                      {"allow-app-write", {}, {"fs:write-all", "fs:scope-app"}, {}, {}},
                      {"allow-download-read", {}, {"fs:read-all", "fs:scope-download"}, {}, {}},
                      {"allow-download-write", {}, {"fs:write-all", "fs:scope-download"}, {}, {}},
                      // Carries only the scope its capability entry gives it.
                      {"scope", {}, {}, {}, {}},
                  });
}

// Plugins use the same string as id and key, e.g. "dialog", unlike core modules.
ModulePermissions plugin(std::string key, Names commands, Names defaults) {
    return module(key, key, std::move(commands), {{"default", std::move(defaults), {}, {}, {}}});
}

// This order is the search order of find_module, which stops at the first id that matches.
// clipboard-manager and global-shortcut get empty default sets, so their defaults grant no
// command.
std::vector<ModulePermissions> all_modules() {
    Names menu{"append",
               "create_default",
               "get",
               "insert",
               "is_checked",
               "is_enabled",
               "items",
               "new",
               "popup",
               "prepend",
               "remove",
               "remove_at",
               "set_accelerator",
               "set_as_app_menu",
               "set_as_help_menu_for_nsapp",
               "set_as_window_menu",
               "set_as_windows_menu_for_nsapp",
               "set_checked",
               "set_enabled",
               "set_icon",
               "set_text",
               "text"};
    Names tray{"get_by_id",
               "new",
               "remove_by_id",
               "set_icon",
               "set_icon_as_template",
               "set_icon_with_as_template",
               "set_menu",
               "set_show_menu_on_left_click",
               "set_temp_dir_path",
               "set_title",
               "set_tooltip",
               "set_visible"};
    Names store{"clear",  "delete", "entries", "get",   "get_store", "has", "keys",
                "length", "load",   "reload",  "reset", "save",      "set", "values"};
    Names notification{"batch",
                       "cancel",
                       "check_permissions",
                       "create_channel",
                       "delete_channel",
                       "get_active",
                       "get_pending",
                       "is_permission_granted",
                       "list_channels",
                       "notify",
                       "permission_state",
                       "register_action_types",
                       "register_listener",
                       "remove_active",
                       "request_permission",
                       "show"};
    Names updater{"check", "download", "download_and_install", "install"};
    return {
        plugin("clipboard-manager",
               {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}, {}),
        core_module(),
        app_module(),
        open_module("event", {"emit", "emit_to", "listen", "unlisten"}),
        open_module("image", {"from_bytes", "from_path", "new", "rgba", "size"}),
        open_module("menu", menu),
        open_module("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                             "resolve", "resolve_directory"}),
        open_module("resources", {"close"}),
        open_module("tray", tray),
        webview_module(),
        window_module(),
        plugin("deep-link", {"get_current", "is_registered", "register", "unregister"},
               {"get_current"}),
        plugin("dialog", {"ask", "confirm", "message", "open", "save"},
               {"ask", "confirm", "message", "open", "save"}),
        fs_module(),
        plugin("global-shortcut",
               {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}),
        plugin("log", {"log"}, {"log"}),
        plugin("notification", notification, notification),
        plugin("process", {"exit", "restart"}, {"exit", "restart"}),
        plugin("store", store, store),
        plugin("updater", updater, updater),
    };
}

}  // namespace

// Each call builds a fresh copy of the whole table.
PermissionCatalogue PermissionCatalogue::builtin() {
    PermissionCatalogue catalogue;
    catalogue.m_modules = all_modules();
    return catalogue;
}

// Linear search by module id; the pointer refers into m_modules and is null for an unknown module.
const ModulePermissions* PermissionCatalogue::find_module(std::string_view module) const {
    for (const auto& entry : m_modules)
        if (entry.module == module) return &entry;
    return nullptr;
}

// A named set wins over a synthesized command permission, and "allow-" is tried before "deny-".
Result<CataloguePermission> PermissionCatalogue::find(const PermissionId& id) const {
    auto unknown = [&] { return error("unknown permission `" + id.module + ":" + id.name + "`"); };
    const ModulePermissions* module = find_module(id.module);
    if (!module) return unknown();
    for (const auto& set : module->sets)
        if (set.name == id.name) return CataloguePermission{module, &set, {}, false};
    // Example: "fs:allow-read-text-file" finds no set, strips "allow-", turns "read-text-file"
    // into "read_text_file" and returns it as an allowing command permission. "fs:deny-write"
    // returns "write" with deny true.
    for (auto [prefix, deny] : {std::pair{"allow-", false}, std::pair{"deny-", true}}) {
        std::string_view name = id.name;
        if (!name.starts_with(prefix)) continue;
        // prefix is a const char*, so its length comes through string_view.
        std::string command(name.substr(std::string_view(prefix).size()));
        // Permission names spell commands with hyphens only.
        if (command.find('_') != std::string::npos) continue;
        std::replace(command.begin(), command.end(), '-', '_');
        if (std::find(module->commands.begin(), module->commands.end(), command) !=
            module->commands.end())
            return CataloguePermission{module, nullptr, command, deny};
    }
    // A missing set and a missing or misspelled command both end here with the same message.
    return unknown();
}

}  // namespace app_context
