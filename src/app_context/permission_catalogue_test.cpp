/*
 * Tests the built-in permission catalogue and the permission identifier parser. The first test
 * walks every module and set, checking each listed command exists in the module's own command list
 * and each include parses and resolves through find. The second pins the module list to twenty
 * plugin keys in a fixed order. The third checks that find resolves both named sets and implicit
 * allow-/deny- command permissions and refuses the rest with one message format. The fourth checks
 * which identifier forms parse and the cause reported for each refusal.
 */
#include "app_context/permission_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace app_context {
namespace {

// A set naming a command its module lacks, or including a permission that does not exist,
// would silently grant less than declared.
TEST(PermissionCatalogue, EverySetNamesRealCommandsAndPermissions) {
    // builtin() returns a catalogue by value, so each test builds its own and none shares state.
    auto catalogue = PermissionCatalogue::builtin();
    for (const auto& module : catalogue.modules()) {
        // The nested traces make a failure report both the module and the set it came from.
        SCOPED_TRACE(module.module);
        for (const auto& set : module.sets) {
            SCOPED_TRACE(set.name);
            for (const auto& command : set.commands)
                EXPECT_NE(std::find(module.commands.begin(), module.commands.end(), command),
                          module.commands.end())
                    << command;
            for (const auto& include : set.includes) {
                // Includes are stored as full identifier text, so they must parse before find can
                // take them; ASSERT stops here because a failed parse leaves nothing to look up.
                auto id = parse_permission_id(include);
                ASSERT_TRUE(id) << id.error();
                EXPECT_TRUE(catalogue.find(*id)) << include;
            }
        }
    }
}

TEST(PermissionCatalogue, HoldsTheTwentyPluginKeys) {
    auto catalogue = PermissionCatalogue::builtin();
    std::vector<std::string> keys;
    for (const auto& module : catalogue.modules()) keys.push_back(module.plugin_key);
    // Vector equality compares position by position, so a catalogue with the right keys in another
    // order also fails.
    EXPECT_EQ(
        keys,
        (std::vector<std::string>{
            "clipboard-manager", "core", "app",          "event",   "image",     "menu",   "path",
            "resources",         "tray", "webview",      "window",  "deep-link", "dialog", "fs",
            "global-shortcut",   "log",  "notification", "process", "store",     "updater"}));
}

TEST(PermissionCatalogue, FindsSetsAndImplicitCommandPermissions) {
    auto catalogue = PermissionCatalogue::builtin();
    struct Case {
        PermissionId id;
        bool found;
        const char* command;  // for an implicit permission
        bool deny;
    };
    // "allow-set-size" maps to the command "set_size", hyphens standing for underscores, so
    // "allow-set_size" is unknown; "allow-app-read" is a set, so its command stays empty; a core
    // module reached without "core:" is unknown.
    const Case cases[] = {
        {{"core:window", "allow-set-size"}, true, "set_size", false},
        {{"core:window", "deny-set-size"}, true, "set_size", true},
        {{"fs", "allow-read-text-file-lines-next"}, true, "read_text_file_lines_next", false},
        {{"fs", "allow-app-read"}, true, "", false},  // a set, not a command
        {{"fs", "allow-set-size"}, false, "", false},
        {{"core:window", "allow-set_size"}, false, "", false},
        {{"window", "allow-set-size"}, false, "", false},  // core modules need "core:"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.module + ":" + c.id.name);
        auto permission = catalogue.find(c.id);
        // ASSERT, not EXPECT, because reading error() or the value is only valid on the matching
        // side of the result.
        ASSERT_EQ(permission.has_value(), c.found);
        if (!c.found) {
            EXPECT_EQ(permission.error(),
                      "unknown permission `" + c.id.module + ":" + c.id.name + "`");
            continue;
        }
        EXPECT_EQ(permission->command, c.command);
        EXPECT_EQ(permission->deny, c.deny);
    }
}

TEST(PermissionId, ChecksTheForm) {
    struct Case {
        const char* text;
        const char* module;  // null: refused
        const char* cause;
    };
    // "core::default" fails on the core part because the module after "core:" is empty;
    // "fs:scope:default" has three parts but only core may, so the module is refused; names refuse
    // underscores, leading hyphens and emptiness.
    const Case cases[] = {
        {"fs:default", "fs", nullptr},
        {"core:window:allow-set-size", "core:window", nullptr},
        {"core:default", "core", nullptr},
        {"clipboard-manager:allow-write-text", "clipboard-manager", nullptr},
        {"default", nullptr, "expected <module>:<permission>"},
        {"fs:", nullptr, "invalid permission name"},
        {":default", nullptr, "invalid module name"},
        {"fs:-default", nullptr, "invalid permission name"},
        {"fs:read_all", nullptr, "invalid permission name"},
        {"Fs:default", nullptr, "invalid module name"},
        {"core::default", nullptr, "invalid core module name"},
        {"fs:scope:default", nullptr, "invalid module name"},
        {"fs :default", nullptr, "invalid module name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto id = parse_permission_id(c.text);
        if (c.module) {
            ASSERT_TRUE(id) << id.error();
            EXPECT_EQ(id->module, c.module);
        } else {
            ASSERT_FALSE(id);
            // Each refusal message is the fixed prefix with the full input text, then the specific
            // cause.
            EXPECT_EQ(id.error(),
                      std::string("invalid permission identifier `") + c.text + "`: " + c.cause);
        }
    }
}

}  // namespace
}  // namespace app_context
