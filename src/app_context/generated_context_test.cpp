/*
 * Tests context creation end to end over a fake asset table. It covers the declared main window,
 * the identity and parsed version, one failure per bad constant, the asset protocol scope, the
 * stored plugin settings, the format of the updater key and the default icon. Most tests build
 * from the build's own constants, so they pin those values. The failure test starts from a fresh
 * compiled_definition for each case and changes exactly one value.
 */
#include "app_context/generated_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>

#include <nlohmann/json.hpp>

#include "app_context/default_icon.h"

namespace app_context {
namespace {

// Serves a single two-byte file at "/index.html" and reports every other path as missing, which is
// enough to check that the context keeps and forwards its assets.
class FakeAssets : public AssetTable {
public:
    std::optional<std::span<const std::byte>> find(std::string_view path) const override {
        if (path != "/index.html") return std::nullopt;
        return std::span<const std::byte>(m_bytes);
    }

private:
    std::vector<std::byte> m_bytes{std::byte{0x1b}, std::byte{0x02}};
};

// Creates from an edited definition with fresh fake assets, meeting create's non-null requirement.
Result<GeneratedContext> create(ContextDefinition definition) {
    return GeneratedContext::create(std::move(definition), std::make_unique<FakeAssets>());
}

TEST(GeneratedContext, DeclaresTheMainWindow) {
    auto context = create_generated_context(std::make_unique<FakeAssets>());
    ASSERT_TRUE(context) << context.error();
    ASSERT_EQ(context->config().windows.size(), 1u);
    const WindowConfig& window = context->config().windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_TRUE(window.create);
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Murnavel");
    EXPECT_EQ(window.width, 1300);
    EXPECT_EQ(window.height, 840);
    EXPECT_FALSE(window.center);
    EXPECT_TRUE(window.resizable);
    EXPECT_EQ(window.title_bar_style, TitleBarStyle::Overlay);
    EXPECT_TRUE(window.hidden_title);
    EXPECT_EQ(window.theme, Theme::Light);
    EXPECT_FALSE(window.fullscreen || window.maximized || window.transparent ||
                 window.always_on_top || window.skip_taskbar || window.incognito);
    // Each of these must convert to false: no position, size limits, parent or user agent set, and
    // devtools off.
    EXPECT_FALSE(window.x || window.y || window.min_width || window.max_width || window.devtools ||
                 window.parent || window.user_agent);
}

TEST(GeneratedContext, ReportsIdentityAndParsedVersion) {
    ContextSettings settings;
    // A non-default author shows that the setting becomes the only entry of package.authors.
    settings.author = "Ada Example";
    auto context = create_generated_context(std::make_unique<FakeAssets>(), settings);
    ASSERT_TRUE(context) << context.error();
    const PackageInfo& package = context->package_info();
    EXPECT_EQ(package.name, "Murnavel");
    // The compiled version string must parse to 1.5.19. Comparing against a parsed value and
    // against each part checks both the constant and the parser.
    EXPECT_EQ(package.version, *SemanticVersion::parse("1.5.19"));
    EXPECT_EQ(package.version.major, 1u);
    EXPECT_EQ(package.version.minor, 5u);
    EXPECT_EQ(package.version.patch, 19u);
    EXPECT_EQ(package.authors, std::vector<std::string>{"Ada Example"});
    EXPECT_EQ(package.short_name, "murnavel");
    // The identity keeps the raw version string, alongside the parsed one in the package.
    EXPECT_EQ(context->config().identity.version, kContextVersion);
    EXPECT_FALSE(context->config().identity.bundle_identifier.empty());
    EXPECT_EQ(context->config().build.dev_url.host, "localhost");
    EXPECT_EQ(context->config().build.dev_url.port, 5173);
    ASSERT_TRUE(context->assets().find("/index.html"));
    EXPECT_FALSE(context->assets().find("/missing.js"));
    // This is true only through the default capabilities resolved against the built-in catalogue.
    EXPECT_TRUE(context->access().allows("main", "plugin:store|load"));
    // csp_header must be exactly the rendering of the stored policy.
    EXPECT_EQ(context->config().security.csp_header, header_text(context->config().security.csp));
}

TEST(GeneratedContext, CreationFailsOnABadConstant) {
    struct Case {
        const char* name;
        void (*change)(ContextDefinition&);
        const char* message;
    };
    // Each message shows the full prefix chain: "create context: ", then the step, then the cause.
    const Case cases[] = {
        {"version", [](ContextDefinition& d) { d.identity.version = "1.5"; },
         "create context: package version: invalid semantic version `1.5`: expected "
         "major.minor.patch"},
        {"permission form",
         [](ContextDefinition& d) {
             // This relies on the first default capability being the one the message names, and on
             // it having at least one permission.
             d.capabilities[0].permissions[0].identifier = "core:event:Default";
         },
         "create context: capability `dictation-overlays`: invalid permission identifier "
         "`core:event:Default`: invalid permission name"},
        {"unknown permission",
         [](ContextDefinition& d) {
             // The identifier has a valid form, so it passes security_settings and fails only in
             // command-access resolution, which names the second capability.
             d.capabilities[1].permissions.push_back({"store:allow-teleport", std::nullopt});
         },
         "create context: command access: capability `main`: unknown permission "
         "`store:allow-teleport`"},
        {"development server address", [](ContextDefinition& d) { d.dev_url = "localhost:5173"; },
         "create context: development server address: invalid url `localhost:5173`: missing "
         "\"://\""},
        {"asset scope", [](ContextDefinition& d) { d.asset_scope = {"$NOWHERE/**"}; },
         "create context: asset protocol scope: invalid path pattern `$NOWHERE/**`: unknown "
         "variable `$NOWHERE`"},
        {"service domain", [](ContextDefinition& d) { d.services.backend_domain = "a b"; },
         "create context: content security policy: invalid backend domain `a b`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto definition = compiled_definition();
        c.change(definition);
        // Only the single edited value separates this definition from one that creates
        // successfully.
        auto context = create(std::move(definition));
        ASSERT_FALSE(context);
        EXPECT_EQ(context.error(), c.message);
    }
}

TEST(GeneratedContext, AssetProtocolServesOnlyTheDataFolder) {
    auto context = create_generated_context(std::make_unique<FakeAssets>());
    ASSERT_TRUE(context);
    struct Directories : BaseDirectoryResolver {
        std::optional<std::filesystem::path> resolve(BaseDirectory d) const override {
            // Base directories resolve to fixed paths, so the test needs no real file system.
            if (d == BaseDirectory::AppData) return "/users/ada/.local/share/murnavel";
            if (d == BaseDirectory::Desktop) return "/users/ada/Desktop";
            return "/users/ada";
        }
    } directories;
    const auto& scope = context->config().security.asset_scope;
    EXPECT_TRUE(scope.allows("/users/ada/.local/share/murnavel/images/a.png", directories));
    EXPECT_FALSE(scope.allows("/users/ada/Desktop/a.png", directories));
    // The file-system permissions allow the same path, showing that the two scopes are checked
    // separately.
    EXPECT_TRUE(context->access().fs_path_allowed("/users/ada/Desktop/a.png", directories));
}

TEST(GeneratedContext, PluginSettingsAsStored) {
    auto context = create_generated_context(std::make_unique<FakeAssets>());
    ASSERT_TRUE(context);
    const PluginSettings& plugins = context->config().plugins;
    EXPECT_EQ(plugins.entry_json("deep-link"), R"({"desktop":{"schemes":["murnavel"]}})");
    auto updater = plugins.entry_json("updater");
    ASSERT_TRUE(updater);
    // ordered_json keeps keys in their stored order, so the key list checks the order in which
    // entry_json wrote them.
    auto json = nlohmann::ordered_json::parse(*updater);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"active", "dialog", "endpoints", "pubkey", "windows"}));
    EXPECT_EQ(json["active"], true);
    EXPECT_EQ(json["dialog"], false);
    ASSERT_EQ(json["endpoints"].size(), 1u);
    EXPECT_TRUE(json["endpoints"][0].get<std::string>().starts_with("https://"));
    EXPECT_TRUE(json["endpoints"][0].get<std::string>().ends_with("releases/latest.json"));
    EXPECT_EQ(json["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));
    // A plugin with no entry gives an empty optional.
    EXPECT_FALSE(plugins.entry_json("dialog"));
}

// A key that does not decode to a minisign public-key file would make every update fail
// verification.
TEST(GeneratedContext, UpdaterKeyIsAMinisignPublicKeyFile) {
    const std::string& pubkey = compiled_definition().plugins.updater.pubkey;
    // 152 Base64 characters decode to 114 bytes, holding the file's comment line and key line.
    ASSERT_EQ(pubkey.size(), 152u);
    std::string file(pubkey.size(), '\0');
    // EVP_DecodeBlock reports a length that includes zero bytes for any '=' padding, which is why
    // trailing zeros are stripped afterwards.
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(file.data()),
                                 reinterpret_cast<const unsigned char*>(pubkey.data()),
                                 static_cast<int>(pubkey.size()));
    ASSERT_GT(length, 0);
    file.resize(static_cast<std::size_t>(length));
    while (!file.empty() && file.back() == '\0') file.pop_back();  // Base64 padding
    auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string comment = file.substr(0, newline);
    EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key "));
    // The key id is the last space-separated word of the comment line.
    std::string key_id = comment.substr(comment.rfind(' ') + 1);
    std::string key_line = file.substr(newline + 1);
    // The key line may end in a newline, which is not Base64 and would break decoding.
    if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
    unsigned char key[64] = {};
    int key_length = EVP_DecodeBlock(key, reinterpret_cast<const unsigned char*>(key_line.data()),
                                     static_cast<int>(key_line.size()));
    ASSERT_EQ(key_length, 42);  // "Ed", 8-byte key id, 32-byte Ed25519 key
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
    char expected_id[17];
    // Each iteration writes two hex digits and a terminator, which the next iteration overwrites.
    // Walking bytes 9 down to 2 prints the 8-byte id last byte first, in upper case, which is how
    // the comment line must show it.
    for (int i = 0; i < 8; ++i) std::snprintf(expected_id + 2 * i, 3, "%02X", key[2 + 7 - i]);
    EXPECT_EQ(key_id, expected_id);
}

TEST(GeneratedContext, DefaultIconIsA32By32RgbaImage) {
    auto icon = default_window_icon();
    ASSERT_EQ(icon.size(), 4096u);
    // Gives the offset of pixel (x, y)'s alpha byte: 4 bytes per pixel, 32 pixels per row, alpha
    // last.
    auto alpha = [&](int x, int y) { return icon[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);  // transparent corner
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 3), 255);              // opaque disc
    // Pixel (16, 12) lies inside the capsule, so its red channel is fully white.
    EXPECT_EQ(icon[(12 * 32 + 16) * 4], 255);  // white mark in the middle
    // Pixel (16, 3) lies inside the disc but outside the mark, so its red stays at the teal value
    // of 20.
    EXPECT_LT(icon[(3 * 32 + 16) * 4], 255);   // coloured ground
}

}  // namespace
}  // namespace app_context
