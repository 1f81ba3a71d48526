// The application's folders and files are this user's alone, whatever the process's umask.
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.h"
#include "database/manager.h"
#include "logging/rotating_file.h"
#include "notifications/consent_manager.h"
#include "notifications/settings.h"
#include "paths/paths.h"
#include "paths/private_files.h"
#include "runtime/runtime.h"
#include "shell/plugins/store_files.h"
#include "testing/test_paths.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;

// Keeps only the permission, setuid, setgid and sticky bits, so the result compares directly with
// 0700 or 0600 whatever the file type. It returns 0 when lstat fails, so a missing path fails any
// mode check instead of throwing.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    // lstat reports on a symbolic link itself instead of following it to its target.
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Points every XDG folder into a temporary folder and clears the umask, so that a file made
// with the default mode would show as 0666 and a folder as 0777.
class PrivateData : public ::testing::Test {
protected:
    // The runtime is started once for the whole suite and shut down after its last test, because
    // saving consent settings below goes through runtime::block_on.
    static void SetUpTestSuite() { runtime::start(2); }
    static void TearDownTestSuite() { runtime::shutdown(); }

    // gtest builds a fresh fixture for each test, so m_dir is a new temporary folder every time.
    // setenv with overwrite 1 replaces values from the real environment or from an earlier test,
    // and HOME is moved too, so nothing created here lands in the real home folder.
    void SetUp() override {
        for (const auto& [variable, folder] : {std::pair{"HOME", "home"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_STATE_HOME", "state"}}) {
            ::setenv(variable, (m_dir.path() / folder).c_str(), 1);
        }
        // umask returns the previous mask, which is kept for TearDown. With a zero mask nothing
        // trims the creation mode, so only explicit narrowing by the code under test can produce
        // 0700 or 0600.
        m_old_mask = ::umask(0);
    }
    // Puts the umask back so later suites in the same process are not run with a zero mask.
    void TearDown() override { ::umask(m_old_mask); }

    // For example, ours("data") is <temp>/data/<kIdentifier>, the application's own folder under
    // one XDG base.
    fs::path ours(const char* base) const { return m_dir.path() / base / kIdentifier; }

    testing_support::TempDir m_dir;
    mode_t m_old_mask = 0;
};

TEST_F(PrivateData, EveryCreatedFolderAndFileIsTheUsersAlone) {
    // Only the AppData and AppLog paths are kept, because later files are placed under them; the
    // config and cache folders are only created so their modes can be checked.
    const auto data = paths::ensure(paths::BaseDirectory::AppData).value();
    (void)paths::ensure(paths::BaseDirectory::AppConfig).value();
    (void)paths::ensure(paths::BaseDirectory::AppCache).value();
    const auto logs = paths::ensure(paths::BaseDirectory::AppLog).value();

    // The database in WAL mode, with a write so its -wal and -shm files exist.
    auto manager = database::DatabaseManager::open_in_app_dir(data).value();
    auto connection = manager.pool().acquire().value();
    ASSERT_TRUE(connection->execute_batch("CREATE TABLE probe (x); INSERT INTO probe VALUES (1)"));

    auto log = logging::RotatingFile::open(logs / "murnavel.log", 1 << 20).value();
    log->write("a line\n");
    // Flushing makes the log file exist on disk before its mode is read.
    log->flush();

    // The consent manager is rooted at the Config base rather than AppConfig, so the table checks
    // its folder by a literal path under <temp>/config and its file through settings_path().
    auto consent =
        notifications::ConsentManager::create(paths::resolve(paths::BaseDirectory::Config)).value();
    // block_on waits for the asynchronous save, so the settings file exists before the checks run.
    ASSERT_TRUE(runtime::block_on(consent->save_settings(notifications::NotificationSettings{})));

    shell::StoreFiles stores(data);
    ASSERT_TRUE(stores.set("settings.json", "k", 1));
    // The save is what puts settings.json on disk under the data folder.
    ASSERT_TRUE(stores.save("settings.json"));
    ASSERT_TRUE(paths::write_private_file(ours("config") / "window-port", "1234\n"));

    // File names are built from the database module's constant, so they follow any change to that
    // name.
    const std::string db(database::kDatabaseFileName);
    const struct {
        fs::path path;
        mode_t mode;
    } cases[] = {
        {ours("data"), 0700},
        {ours("config"), 0700},
        {ours("cache"), 0700},
        {ours("state"), 0700},
        {logs, 0700},
        {data / db, 0600},
        {data / (db + "-wal"), 0600},
        {data / (db + "-shm"), 0600},
        {logs / "murnavel.log", 0600},
        {m_dir.path() / "config" / "murnavel", 0700},
        {consent->settings_path(), 0600},
        {data / "settings.json", 0600},
        {ours("config") / "window-port", 0600},
    };
    // SCOPED_TRACE labels each failure with its path. ASSERT on existence ends the test at the
    // first missing file, and the octal stream prints a wrong mode as, for example, 644 rather
    // than 420.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        ASSERT_TRUE(fs::exists(c.path));
        EXPECT_EQ(mode_of(c.path), c.mode) << std::oct << mode_of(c.path);
    }
}

// A rotation opens a fresh file; it was made with the default mode.
TEST_F(PrivateData, RotatedLogFileIsTheUsersAlone) {
    const auto logs = paths::ensure(paths::BaseDirectory::AppLog).value();
    // With 8 as the second argument, the test expects the two writes to leave exactly two files in
    // the log folder.
    auto log = logging::RotatingFile::open(logs / "murnavel.log", 8).value();
    log->write("first line\n");
    log->write("second line\n");
    log->flush();
    // Every entry of the folder is checked, not just named files, so the file opened by rotation
    // is covered too. A count of 2 confirms that a rotation happened; without it, the loop could
    // pass after checking a single file.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(mode_of(entry.path()), 0600u);
        ++files;
    }
    EXPECT_EQ(files, 2);
}

// Recreates an old layout with folders at 0755 and files at 0644, runs the start-up narrowing
// once, and checks a file nested two levels deep as well as a file reached only through a symbolic
// link.
TEST_F(PrivateData, WhatAnOlderBuildLeftWiderIsNarrowedOnStart) {
    const auto data = ours("data");
    // The logs folder sits under the state folder, so it is reached by walking ours("state").
    const auto logs = ours("state") / "logs";
    fs::create_directories(data / "models");
    fs::create_directories(logs);
    const std::string db(database::kDatabaseFileName);
    {
        // An old database, with a WAL file beside it, as a build without these rules left it.
        auto manager = database::DatabaseManager::open((data / db).string(),
                                                       (data / database::kLegacyFileName).string())
                           .value();
        // The braces end the manager's lifetime, so the database is closed before its modes are
        // widened.
        auto connection = manager.pool().acquire().value();
        ASSERT_TRUE(connection->execute_batch("CREATE TABLE probe (x)"));
    }
    // Each temporary ofstream writes and closes at the end of its statement.
    std::ofstream(data / "models" / "model.bin") << "weights";
    std::ofstream(logs / "murnavel.log") << "old lines\n";
    // Outside our folders, reached through a link: neither the link nor its target changes.
    const auto outside = m_dir.path() / "outside.txt";
    std::ofstream(outside) << "not ours";
    fs::create_symlink(outside, data / "link");
    // With a zero umask, create_directories made these folders 0777; they are set to 0755 to match
    // the older layout.
    for (const auto& path : {data, data / "models", ours("state"), logs})
        ::chmod(path.c_str(), 0755);
    // The outside file is set to 0644 explicitly. Under the zero umask it was created 0666, so an
    // expectation of 0644 shows it was left as set rather than narrowed.
    for (const auto& path :
         {data / db, data / "models" / "model.bin", logs / "murnavel.log", outside})
        ::chmod(path.c_str(), 0644);

    // Narrowing must report success before any mode is checked.
    ASSERT_TRUE(paths::tighten_application_folders());

    const struct {
        fs::path path;
        mode_t mode;
    } cases[] = {
        {data, 0700},
        {data / "models", 0700},
        {ours("state"), 0700},
        {logs, 0700},
        {data / db, 0600},
        {data / "models" / "model.bin", 0600},
        {logs / "murnavel.log", 0600},
        {outside, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(mode_of(c.path), c.mode) << std::oct << mode_of(c.path);
    }
}

// The database narrows its own files when opened, for a database kept outside the folders the
// start-up walks.
TEST_F(PrivateData, OldWideDatabaseIsNarrowedWhenOpened) {
    // This folder is outside every XDG base, so tighten_application_folders would not reach it;
    // only opening the database can narrow these files.
    const auto folder = m_dir.path() / "elsewhere";
    fs::create_directories(folder);
    const auto path = folder / database::kDatabaseFileName;
    // Both paths come from the database module's constants, so the reopen below finds the same
    // files.
    const auto legacy = (folder / database::kLegacyFileName).string();
    {
        auto manager = database::DatabaseManager::open(path.string(), legacy).value();
        auto connection = manager.pool().acquire().value();
        ASSERT_TRUE(connection->execute_batch("CREATE TABLE probe (x)"));
    }
    ::chmod(path.c_str(), 0644);
    auto manager = database::DatabaseManager::open(path.string(), legacy).value();
    auto connection = manager.pool().acquire().value();
    // A write after reopening makes the -wal and -shm files exist, so all three can be checked.
    ASSERT_TRUE(connection->execute_batch("INSERT INTO probe VALUES (1)"));
    // The empty suffix names the main file, and += appends each suffix to a copy of the path's
    // file name.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto file = path;
        file += suffix;
        SCOPED_TRACE(file.string());
        EXPECT_EQ(mode_of(file), 0600u);
    }
}

}  // namespace
