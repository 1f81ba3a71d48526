/*
 * Tests path patterns and scopes against a map-backed resolver. Malformed patterns must be refused
 * with exact messages, deny patterns must override allow patterns, and base folders that are
 * unknown or relative must match nothing.
 */
#include "app_context/path_scope.h"

#include <gtest/gtest.h>

#include <map>

namespace app_context {
namespace {

// Resolver backed by a map; a directory left out of folders resolves to nothing.
class MapDirectories : public BaseDirectoryResolver {
public:
    std::map<BaseDirectory, std::filesystem::path> folders;
    std::optional<std::filesystem::path> resolve(BaseDirectory directory) const override {
        auto found = folders.find(directory);
        if (found == folders.end()) return std::nullopt;
        return found->second;
    }
};

TEST(PathPattern, RefusesPatternsItCannotCheck) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"/home/**", "invalid path pattern `/home/**`: must start with a base directory variable"},
        {"$TEMP/*", "invalid path pattern `$TEMP/*`: unknown variable `$TEMP`"},
        {"$HOME/**/x", "invalid path pattern `$HOME/**/x`: \"**\" must be the last component"},
        {"$HOME/../etc", "invalid path pattern `$HOME/../etc`: empty, \".\" or \"..\" component"},
        {"$HOME//x", "invalid path pattern `$HOME//x`: empty, \".\" or \"..\" component"},
        {"$HOME/[x", "invalid path pattern `$HOME/[x`: invalid glob pattern `[x`: unclosed `[`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto pattern = PathPattern::parse(c.text);
        ASSERT_FALSE(pattern);
        EXPECT_EQ(pattern.error(), c.message);
    }
}

TEST(PathScope, DenyWinsAndUnknownFoldersMatchNothing) {
    MapDirectories directories;
    directories.folders[BaseDirectory::Home] = "/users/ada";
    // The trailing slash must not matter, since matches drops the empty last component of the
    // resolved folder.
    directories.folders[BaseDirectory::AppData] = "/users/ada/data/";  // trailing slash
    std::vector<std::string> allow{"$HOME/**", "$PICTURE/**", "$APPDATA/*.json"};
    std::vector<std::string> deny{"$HOME/.ssh/**", "$HOME/.ssh"};
    auto scope = PathScope::parse(allow, deny);
    ASSERT_TRUE(scope) << scope.error();
    struct Case {
        const char* path;
        bool allowed;
    };
    // The "x/.." case is normalized to a path under .ssh before any pattern sees it, so the deny
    // still applies.
    const Case cases[] = {
        {"/users/ada/notes.txt", true},
        {"/users/ada/.ssh", false},
        {"/users/ada/.ssh/id_ed25519", false},
        {"/users/ada/x/../.ssh/id_ed25519", false},
        {"/users/ada/data/settings.json", true},
        {"/pictures/cat.png", false},  // $PICTURE is unknown here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(scope->allows(c.path, directories), c.allowed);
    }
}

TEST(PathScope, RelativeBaseFolderMatchesNothing) {
    // A resolver that hands back a relative folder must not make relative names match.
    MapDirectories directories;
    directories.folders[BaseDirectory::Home] = "relative/home";
    std::vector<std::string> allow{"$HOME/**"};
    auto scope = PathScope::parse(allow, {});
    ASSERT_TRUE(scope);
    // Taking the relative folder as if it were rooted would let this path through; the absolute
    // check on the resolved base refuses it.
    EXPECT_FALSE(scope->allows("/relative/home/a.txt", directories));
}

}  // namespace
}  // namespace app_context
