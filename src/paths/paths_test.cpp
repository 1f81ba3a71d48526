#include "paths/paths.h"

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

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
    std::ofstream(root / "config" / "user-dirs.dirs")
        << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";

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

// Without XDG_RUNTIME_DIR the runtime folder lies in the shared temporary folder; one made
// there first by another user (or a link in its place) was taken as ours, socket and all.
TEST(Paths, RuntimeFolderIsThisUsersAlone) {
    testing_support::TempDir dir;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.path().c_str(), 1);
    const auto folder = dir.path() / (std::string(kIdentifier) + "-" + std::to_string(getuid()));
    auto mode = [&] {
        struct stat info {};
        ::lstat(folder.c_str(), &info);
        return info.st_mode & 07777;
    };

    auto fresh = paths::ensure(paths::BaseDirectory::Runtime);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, folder);
    EXPECT_EQ(mode(), 0700u);

    ::chmod(folder.c_str(), 0777);
    ASSERT_TRUE(paths::ensure(paths::BaseDirectory::Runtime));
    EXPECT_EQ(mode(), 0700u);

    std::filesystem::remove(folder);
    std::filesystem::create_directory(dir.path() / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", folder);
    auto linked = paths::ensure(paths::BaseDirectory::Runtime);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "runtime folder " + folder.string() + ": not a folder");

    if (::geteuid() == 0) {  // only root can hand a folder to another user
        std::filesystem::remove(folder);
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        auto foreign = paths::ensure(paths::BaseDirectory::Runtime);
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error(), "runtime folder " + folder.string() + ": owned by another user");
    }
    unsetenv("TMPDIR");
}
