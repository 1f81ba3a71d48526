/*
 * Tests the access resolved from the compiled-in capabilities and the builtin catalogue. It checks
 * which windows reach which plugin commands, per-plugin counts, grant order and repeats, and the
 * fs path scope against a fake directory layout. It also checks that resolution fails with exact
 * messages. The fixture resolves once per suite and shares the result across its tests; the two
 * plain TESTs build their own capabilities.
 */
#include "app_context/command_access.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app_context/permission_catalogue.h"

namespace app_context {
namespace {

class CommandAccessTest : public ::testing::Test {
protected:
    // Resolving once keeps each fixture test cheap. The result lives on the heap so it outlives
    // this function, and TearDownTestSuite frees it.
    static void SetUpTestSuite() {
        auto capabilities = default_capabilities();
        auto resolved = CommandAccess::resolve(capabilities, PermissionCatalogue::builtin());
        ASSERT_TRUE(resolved) << resolved.error();
        s_access = new CommandAccess(std::move(*resolved));
    }
    static void TearDownTestSuite() {
        delete s_access;
        s_access = nullptr;
    }
    static const CommandAccess& access() { return *s_access; }

    static CommandAccess* s_access;
};

CommandAccess* CommandAccessTest::s_access = nullptr;

constexpr const char* kWindows[] = {"main", "dictation-pill", "dictation-widget"};

TEST_F(CommandAccessTest, AdmitsExactlyTheGrantedWindows) {
    struct Case {
        const char* key;
        bool main, pill, widget;
    };
    // Each row gives a key and then the expected answer for "main", "dictation-pill" and
    // "dictation-widget". Example: set_size is reached only by the overlay capability's
    // "core:window:allow-set-size", so main gets false, while set_title comes only from main's
    // "core:window:allow-set-title".
    const Case cases[] = {
        {"plugin:window|set_size", false, true, true},
        {"plugin:window|set_position", false, true, true},
        {"plugin:window|set_focus", false, true, true},
        {"plugin:window|show", false, true, true},
        {"plugin:window|unminimize", false, true, true},
        {"plugin:window|scale_factor", true, true, true},
        {"plugin:window|outer_position", true, true, true},
        {"plugin:window|get_all_windows", true, true, true},
        {"plugin:window|start_dragging", true, true, true},
        {"plugin:window|internal_toggle_maximize", true, true, true},
        {"plugin:window|set_title", true, false, false},
        {"plugin:webview|get_all_webviews", false, true, true},
        {"plugin:webview|webview_size", false, true, true},
        {"plugin:store|load", true, false, false},
        {"plugin:store|set", true, false, false},
        {"plugin:fs|read_file", true, false, false},
        {"plugin:fs|write_text_file", true, false, false},
        {"plugin:notification|notify", true, false, false},
        {"plugin:notification|is_permission_granted", true, false, false},
        {"plugin:process|exit", true, false, false},
        {"plugin:process|restart", true, false, false},
        {"plugin:updater|download_and_install", true, false, false},
        {"plugin:clipboard-manager|write_text", true, false, false},
        {"plugin:clipboard-manager|read_text", false, false, false},
        {"plugin:menu|popup", true, false, false},
        {"plugin:tray|set_tooltip", true, false, false},
        {"plugin:event|emit", true, true, true},
        {"plugin:event|listen", true, true, true},
        {"plugin:app|version", true, true, true},
        {"plugin:app|shell_version", true, true, true},
        {"plugin:path|resolve_directory", true, true, true},
        {"plugin:resources|close", true, true, true},
        // Commands of granted plugins that no permission reaches.
        {"plugin:window|close", false, false, false},
        {"plugin:window|hide", false, false, false},
        {"plugin:window|set_always_on_top", false, false, false},
        {"plugin:app|set_app_theme", false, false, false},
        {"plugin:webview|create_webview_window", false, false, false},
        // Plugins no capability names.
        {"plugin:image|from_bytes", false, false, false},
        {"plugin:dialog|open", false, false, false},
        {"plugin:deep-link|get_current", false, false, false},
        {"plugin:global-shortcut|register", false, false, false},
        {"plugin:log|log", false, false, false},
        // Keys are matched exactly: no case folding, no prefix matches.
        {"plugin:Store|load", false, false, false},
        {"plugin:store|load ", false, false, false},
        {"plugin:store|", false, false, false},
        {"plugin:window|set_size_x", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(access().allows("main", c.key), c.main);
        EXPECT_EQ(access().allows("dictation-pill", c.key), c.pill);
        EXPECT_EQ(access().allows("dictation-widget", c.key), c.widget);
    }
}

TEST_F(CommandAccessTest, UnknownWindowLabelsHoldNoGrant) {
    // Caller labels are compared against the capability patterns as plain text, so "*" is just a
    // label here. Case changes, trailing spaces, prefixes and longer names all miss, and the empty
    // label misses too.
    for (const char* label : {"", "Main", "main ", "dictation", "dictation-pill-2", "*"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(access().allows(label, "plugin:event|listen"));
        EXPECT_FALSE(access().allows(label, "plugin:window|set_size"));
    }
}

TEST_F(CommandAccessTest, ApplicationCommandsAreAdmittedForEveryWindow) {
    EXPECT_FALSE(access().application_permissions());
    for (const char* window : kWindows) {
        SCOPED_TRACE(window);
        // These keys lack the "plugin:" prefix, so they are admitted without any grant, and
        // grants() finds nothing for them.
        EXPECT_TRUE(access().allows(window, "start_recording"));
        EXPECT_TRUE(access().allows(window, "get_meetings"));
        EXPECT_TRUE(access().grants("start_recording").empty());
    }
}

TEST_F(CommandAccessTest, RemotePagesFindNoGrant) {
    for (const char* window : kWindows) {
        SCOPED_TRACE(window);
        // The caller carries a webview label and a remote URL. No default capability lists remote
        // URLs, so every grant is local and refuses it. The same labels without a URL are
        // admitted.
        Caller remote{window, window, "https://example.org/page"};
        for (const char* key : {"plugin:event|listen", "plugin:store|load", "plugin:fs|read_file",
                                "plugin:window|set_size", "plugin:app|version"})
            EXPECT_FALSE(access().allows(remote, key)) << key;
        EXPECT_TRUE(access().allows(Caller{window, window, std::nullopt}, "plugin:event|listen"));
    }
}

TEST_F(CommandAccessTest, GrantCountsPerPluginMatchTheCapabilities) {
    auto count = [&](std::string_view window) {
        std::map<std::string, int> per_plugin;
        for (const auto& key : access().commands_for_window(window)) {
            auto bar = key.find('|');
            // substr(7, bar - 7) drops the seven-character "plugin:" prefix and keeps the text up
            // to the bar, which is the plugin key.
            ++per_plugin[key.substr(7, bar - 7)];
        }
        return per_plugin;
    };
    // These counts sum to 146 for main (8+4+8+1+30+24+14+16+4+2+1+22+12) and to 59 for the
    // overlays (8+4+8+1+34+4), matching the totals checked below.
    const std::map<std::string, int> main{{"app", 8},
                                          {"event", 4},
                                          {"path", 8},
                                          {"resources", 1},
                                          {"window", 30},
                                          {"fs", 24},
                                          {"store", 14},
                                          {"notification", 16},
                                          {"updater", 4},
                                          {"process", 2},
                                          {"clipboard-manager", 1},
                                          {"menu", 22},
                                          {"tray", 12}};
    const std::map<std::string, int> overlay{{"app", 8},       {"event", 4},   {"path", 8},
                                             {"resources", 1}, {"window", 34}, {"webview", 4}};
    EXPECT_EQ(count("main"), main);
    EXPECT_EQ(count("dictation-pill"), overlay);
    EXPECT_EQ(count("dictation-widget"), overlay);
    EXPECT_EQ(access().commands_for_window("main").size(), 146u);
    EXPECT_EQ(access().commands_for_window("dictation-pill").size(), 59u);
    EXPECT_EQ(access().commands_for_window("dictation-pill"),
              access().commands_for_window("dictation-widget"));
}

TEST_F(CommandAccessTest, RepeatedGrantsAreKeptAndMeanTheSameAsOne) {
    auto windows_of = [&](std::string_view key) {
        std::vector<std::vector<std::string>> labels;
        for (const auto& grant : access().grants(key)) {
            std::vector<std::string> one;
            for (const auto& pattern : grant.windows) one.push_back(pattern.text());
            labels.push_back(one);
        }
        return labels;
    };
    using Labels = std::vector<std::vector<std::string>>;
    const std::vector<std::string> pair{"dictation-pill", "dictation-widget"};
    const std::vector<std::string> main{"main"};
    // Overlay grants come first, then those of the main capability.
    EXPECT_EQ(windows_of("plugin:window|inner_size"), (Labels{pair, pair, main}));
    EXPECT_EQ(windows_of("plugin:window|outer_position"), (Labels{pair, pair, main}));
    EXPECT_EQ(windows_of("plugin:window|scale_factor"), (Labels{pair, pair, main}));
    // Five entries of main reach fs read_file, each adding one identical grant. The grants are
    // local and carry no webview patterns, and allows treats them like one.
    EXPECT_EQ(windows_of("plugin:fs|read_file"), (Labels(5, main)));
    EXPECT_EQ(windows_of("plugin:window|set_size"), (Labels{pair}));
    for (const auto& grant : access().grants("plugin:fs|read_file")) {
        EXPECT_FALSE(grant.remote_url);
        EXPECT_TRUE(grant.webviews.empty());
    }
    EXPECT_TRUE(access().allows("main", "plugin:fs|read_file"));
}

// A resolver over a made-up layout; the check is lexical, so nothing needs to exist.
class FakeDirectories : public BaseDirectoryResolver {
public:
    // Each variable maps to a fixed folder. Picture resolves to nothing, so patterns under
    // $PICTURE can never match a path.
    std::optional<std::filesystem::path> resolve(BaseDirectory directory) const override {
        switch (directory) {
            case BaseDirectory::AppConfig:
                return "/users/ada/.config/app.murnavel.desktop";
            case BaseDirectory::AppData:
                return "/users/ada/.local/share/app.murnavel.desktop";
            case BaseDirectory::AppLocalData:
                return "/users/ada/.local/share/app.murnavel.desktop";
            case BaseDirectory::AppCache:
                return "/var/cache/ada/app.murnavel.desktop";
            case BaseDirectory::AppLog:
                return "/var/log/ada/app.murnavel.desktop";
            case BaseDirectory::Home:
                return "/users/ada";
            case BaseDirectory::Desktop:
                return "/users/ada/Desktop";
            case BaseDirectory::Download:
                return "/shared/downloads/ada";
            case BaseDirectory::Document:
                return "/users/ada/Documents";
            case BaseDirectory::Picture:
                return std::nullopt;
        }
        return std::nullopt;
    }
};

TEST_F(CommandAccessTest, FileSystemScopeListsEveryResolvedPattern) {
    const PluginScope* fs = access().plugin_scope("fs");
    ASSERT_NE(fs, nullptr);
    // Patterns appear in resolution order with repeats kept: the ten application-folder patterns
    // twice, the download pair three times, then the six entry-scope patterns. That gives 10 + 2 +
    // 6 = 18 distinct texts.
    const std::vector<std::string> app{
        "$APPCONFIG",      "$APPCONFIG/*", "$APPDATA",    "$APPDATA/*", "$APPLOCALDATA",
        "$APPLOCALDATA/*", "$APPCACHE",    "$APPCACHE/*", "$APPLOG",    "$APPLOG/*"};
    std::vector<std::string> expected = app;
    expected.insert(expected.end(), app.begin(), app.end());
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"$DOWNLOAD", "$DOWNLOAD/*"});
    expected.insert(expected.end(), {"$APPDATA/**", "$HOME/**", "$DESKTOP/**", "$DOWNLOAD/**",
                                     "$DOCUMENT/**", "$PICTURE/**"});
    EXPECT_EQ(fs->allow, expected);
    EXPECT_TRUE(fs->deny.empty());
    EXPECT_EQ(std::set<std::string>(fs->allow.begin(), fs->allow.end()).size(), 18u);
    EXPECT_EQ(access().plugin_scope("store"), nullptr);
}

TEST_F(CommandAccessTest, FileSystemPathsInsideAndOutsideTheScope) {
    FakeDirectories directories;
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/users/ada/notes/school/board.png", true},
        {"/users/ada/a.txt", true},
        {"/users/ada/Desktop/slide.jpg", true},
        {"/users/ada/.local/share/app.murnavel.desktop/recordings/1/audio.mp4", true},
        {"/var/cache/ada/app.murnavel.desktop", true},         // bare variable: the folder
        {"/var/cache/ada/app.murnavel.desktop/models", true},  // "/*": a direct entry
        {"/var/cache/ada/app.murnavel.desktop/models/tiny.bin", false},  // not two levels
        {"/var/log/ada/app.murnavel.desktop/murnavel.log", true},
        {"/shared/downloads/ada/export.md", true},
        {"/shared/downloads/ada/deep/down/export.md", true},  // "$DOWNLOAD/**"
        {"/shared/downloads/ada", true},
        {"/users/ada", false},  // "/**" covers what is below the folder, not the folder
        {"/users/ada/", false},
        {"/etc/passwd", false},
        {"/users/adam/secret.txt", false},  // a sibling sharing the prefix
        {"/users/ada/../bob/secret.txt", false},
        {"/users/ada/Documents/../../../etc/shadow", false},
        {"/users/ada/./notes/../a.txt", true},
        {"users/ada/a.txt", false},  // relative
        {"", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(access().fs_path_allowed(c.path, directories), c.allowed);
    }
}

// Each case changes capability index 1, which is "main", and expects the exact message.
// Scope-pattern errors name the plugin instead of the capability, because those patterns are
// parsed only after every capability is walked.
TEST(CommandAccess, FailsOnBadPermissionsOrPatterns) {
    struct Case {
        const char* name;
        void (*change)(Capability&);
        const char* message;
    };
    const Case cases[] = {
        {"unknown permission",
         [](Capability& c) {
             c.permissions.push_back({"fs:allow-teleport", std::nullopt});
         },
         "capability `main`: unknown permission `fs:allow-teleport`"},
        {"unknown module",
         [](Capability& c) {
             c.permissions.push_back({"camera:default", std::nullopt});
         },
         "capability `main`: unknown permission `camera:default`"},
        {"malformed identifier",
         [](Capability& c) {
             c.permissions.push_back({"fs:Read-All", std::nullopt});
         },
         "capability `main`: invalid permission identifier `fs:Read-All`: invalid permission "
         "name"},
        {"bad window pattern", [](Capability& c) { c.windows = {"main[0"}; },
         "capability `main`: invalid glob pattern `main[0`: unclosed `[`"},
        {"scope on a command permission",
         [](Capability& c) {
             c.permissions.push_back({"fs:read-all", EntryScope{{"$HOME/**"}, {}}});
         },
         "capability `main`: scope on `fs:read-all`: only permissions without commands may carry "
         "a scope"},
        {"bad scope pattern",
         [](Capability& c) {
             c.permissions.push_back({"fs:scope", EntryScope{{"/etc/**"}, {}}});
         },
         "scope of plugin `fs`: invalid path pattern `/etc/**`: must start with a base directory "
         "variable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto capabilities = default_capabilities();
        c.change(capabilities[1]);
        auto resolved = CommandAccess::resolve(capabilities, PermissionCatalogue::builtin());
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error(), c.message);
    }
}

// The glob "panel-*" admits "panel-left" but not "main". The deny entry puts title in the deny
// table, which allows consults first, so title is refused for a window the capability covers.
TEST(CommandAccess, DenyPermissionsAndWildcardLabels) {
    Capability capability;
    capability.identifier = "panels";
    capability.windows = {"panel-*"};
    capability.permissions = {{"core:window:default", std::nullopt},
                              {"core:window:deny-title", std::nullopt}};
    std::vector<Capability> capabilities{capability};
    auto resolved = CommandAccess::resolve(capabilities, PermissionCatalogue::builtin());
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_TRUE(resolved->allows("panel-left", "plugin:window|inner_size"));
    EXPECT_FALSE(resolved->allows("panel-left", "plugin:window|title"));
    EXPECT_FALSE(resolved->allows("main", "plugin:window|inner_size"));
}

}  // namespace
}  // namespace app_context
