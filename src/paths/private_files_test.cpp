#include "paths/private_files.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_paths.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PrivateFiles, ReplacingAWideFileLeavesItTheUsersAloneWithTheNewText) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "settings.json";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0644);
    // A stale temporary file of another mode must not lend it its mode.
    std::ofstream(dir.path() / "settings.json.tmp") << "stale";
    ::chmod((dir.path() / "settings.json.tmp").c_str(), 0666);

    ASSERT_TRUE(paths::write_private_file(file, "new"));
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));
}

TEST(PrivateFiles, AppendingToAWideFileNarrowsItBeforeTheFirstWrite) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "murnavel.log";
    std::ofstream(file) << "kept\n";
    ::chmod(file.c_str(), 0644);
    auto fd = paths::open_private_file(file, O_APPEND);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_EQ(::write(*fd, "more\n", 5), 5);
    ::close(*fd);
    EXPECT_EQ(read(file), "kept\nmore\n");
}

TEST(PrivateFiles, FailuresNameThePath) {
    testing_support::TempDir dir;
    const auto plain = dir.path() / "plain";
    std::ofstream(plain) << "x";
    const auto missing = dir.path() / "missing" / "file";

    auto folder = paths::ensure_private_folder(plain);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), plain.string() + ": not a folder");

    auto written = paths::write_private_file(missing, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No such file or directory");

    EXPECT_TRUE(paths::tighten_private_tree(dir.path() / "absent"));
}

TEST(PrivateFiles, PrivateFolderIsMadeOrNarrowedButParentsKeepTheirMode) {
    testing_support::TempDir dir;
    const auto made = dir.path() / "base" / "ours";
    ASSERT_TRUE(paths::ensure_private_folder(made));
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_NE(mode_of(dir.path() / "base"), 0700u);

    ::chmod(made.c_str(), 0755);
    ASSERT_TRUE(paths::ensure_private_folder(made));
    EXPECT_EQ(mode_of(made), 0700u);
}

}  // namespace
