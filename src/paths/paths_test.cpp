#include "paths/paths.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/test_paths.h"
#include "version.h"

TEST(Paths, FollowXdgVariablesAndUserDirs) {
    testing_support::TempDir dir;
    auto root = dir.path();
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", "relative/ignored", 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_VIDEOS_DIR");
    std::filesystem::create_directories(root / "config");
    std::ofstream(root / "config" / "user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";

    const std::string id(kIdentifier);
    struct Case {
        paths::BaseDirectory directory;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {paths::BaseDirectory::AppData, root / "data" / id},
        {paths::BaseDirectory::AppConfig, root / "config" / id},
        {paths::BaseDirectory::AppCache, root / "home/.cache" / id},
        {paths::BaseDirectory::AppLog, root / "home/.local/state" / id / "logs"},
        {paths::BaseDirectory::Video, root / "home/Filme"},
        {paths::BaseDirectory::Download, root / "home/Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(paths::base_directory_name(c.directory)));
        auto resolved = paths::resolve(c.directory);
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_EQ(*resolved, c.expected);
    }
    EXPECT_EQ(paths::parse_base_directory("AppData"), paths::BaseDirectory::AppData);
    EXPECT_FALSE(paths::parse_base_directory("appdata"));
}
