#include "shell/plugins/store_files.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/test_paths.h"

TEST(StoreFiles, ChangesPersistOnlyOnSave) {
    testing_support::TempDir dir;
    {
        shell::StoreFiles stores(dir.path());
        ASSERT_TRUE(stores.set("auth.json", "accessToken", "abc"));
        ASSERT_TRUE(stores.set("auth.json", "expiresAt", 12));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "auth.json"));
        ASSERT_TRUE(stores.save("auth.json"));
        EXPECT_EQ(**stores.get("auth.json", "accessToken"), "abc");
        EXPECT_TRUE(*stores.remove("auth.json", "expiresAt"));
        EXPECT_FALSE(*stores.remove("auth.json", "expiresAt"));
    }
    shell::StoreFiles reopened(dir.path());
    EXPECT_EQ(**reopened.get("auth.json", "expiresAt"), 12);  // the removal was never saved
    auto value = shell::read_store_value(dir.path() / "auth.json", "accessToken");
    ASSERT_TRUE(value);
    EXPECT_EQ(**value, "abc");
}

TEST(StoreFiles, RefusesNamesOutsideTheFolderAndDamagedFiles) {
    testing_support::TempDir dir;
    shell::StoreFiles stores(dir.path());
    for (const char* name : {"../escape.json", "a/b.json", "..", ""}) {
        SCOPED_TRACE(name);
        auto result = stores.set(name, "k", 1);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::string("Invalid store path: ") + name);
    }
    std::ofstream(dir.path() / "broken.json") << "{\"a\":1,";
    auto broken = stores.get("broken.json", "a");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("load store broken.json: ", 0), 0u) << broken.error();
    std::ofstream(dir.path() / "twice.json") << R"({"a":1,"a":2})";
    EXPECT_FALSE(stores.get("twice.json", "a"));
}

TEST(StoreFiles, SavedFilesAreTheUsersAlone) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* left_behind;  // a file already there, made readable by all
    } cases[] = {
        {"first save", nullptr},
        {"over an older readable file", "auth.json"},
        {"over a stale temporary file", "auth.json.tmp-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        if (c.left_behind) {
            std::string left = c.left_behind;
            if (left.ends_with("-")) left += std::to_string(::getpid());
            std::ofstream(dir.path() / left) << "{}";
            fs::permissions(dir.path() / left, fs::perms(0666));
        }
        shell::StoreFiles stores(dir.path());
        ASSERT_TRUE(stores.set("auth.json", "accessToken", "abc"));
        ASSERT_TRUE(stores.save("auth.json"));
        EXPECT_EQ(fs::status(dir.path() / "auth.json").permissions(), fs::perms(0600));
        EXPECT_EQ(**shell::read_store_value(dir.path() / "auth.json", "accessToken"), "abc");
    }
}

TEST(StoreFiles, EveryAcceptedNameCanBeSavedAndAFailedSaveLeavesNothing) {
    testing_support::TempDir dir;
    shell::StoreFiles stores(dir.path());
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {std::string(240, 'a'), true},
        {std::string(241, 'a'), false},
        {std::string(255, 'a'), false},
        {std::string("a\0.json", 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        auto set = stores.set(c.name, "k", 1);
        EXPECT_EQ(set.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(stores.save(c.name)) << stores.save(c.name).error();
        } else {
            EXPECT_EQ(set.error(), "Invalid store path: " + c.name);
        }
    }

    // A folder where the file should go: the save fails, and its temporary file goes too.
    std::filesystem::create_directories(dir.path() / "taken.json" / "inside");
    ASSERT_TRUE(stores.set("taken.json", "k", 1));
    auto saved = stores.save("taken.json");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("save store taken.json: ")) << saved.error();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(240, 'a'), "taken.json"}));
}
