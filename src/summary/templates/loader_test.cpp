#include "summary/templates/loader.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/test_paths.h"

namespace summary::templates::loader {
namespace {

const char* const kValid =
    R"({"name":"Mine","description":"My own","sections":[{"title":"A","instruction":"I","format":"list"}]})";

struct Folders {
    testing_support::TempDir root;
    testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").string()};
    std::filesystem::path user = root.path() / "config" / "Murnavel" / "templates";
    std::filesystem::path bundled = root.path() / "resources" / "templates";

    Folders() {
        std::filesystem::create_directories(user);
        std::filesystem::create_directories(bundled);
        set_bundled_templates_dir(bundled);
    }
    ~Folders() { reset_bundled_templates_dir_for_tests(); }
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
};

const std::vector<std::string> kBuiltins = {"daily_standup",
                                            "project_sync",
                                            "psychatric_session",
                                            "retrospective",
                                            "sales_marketing_client_call",
                                            "standard_meeting"};

TEST(TemplateLoader, BuiltinsAloneSortedAndLoadable) {
    Folders folders;
    EXPECT_EQ(list_template_ids(), kBuiltins);
    auto listed = list_templates();
    ASSERT_EQ(listed.size(), 6u);
    auto standard = get_template("standard_meeting");
    ASSERT_TRUE(standard) << standard.error();
    EXPECT_EQ(standard->name, "Standard Meeting Notes");
    EXPECT_EQ(standard->sections.size(), 5u);
}

TEST(TemplateLoader, UserBeatsBundledBeatsBuiltin) {
    Folders folders;
    Folders::write(
        folders.bundled / "standard_meeting.json",
        R"({"name":"Bundled","description":"B","sections":[{"title":"A","instruction":"I","format":"list"}]})");
    EXPECT_EQ(get_template("standard_meeting")->name, "Bundled");
    Folders::write(folders.user / "standard_meeting.json", kValid);
    EXPECT_EQ(get_template("standard_meeting")->name, "Mine");
    Folders::write(folders.user / "weekly.json", kValid);
    Folders::write(folders.user / "weekly.txt", kValid);
    Folders::write(folders.bundled / "x.json.json", kValid);
    auto ids = list_template_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "standard_meeting"), 1);
    EXPECT_EQ(ids.size(), 8u);  // six, weekly, x
    EXPECT_NE(std::find(ids.begin(), ids.end(), "x"), ids.end());
}

TEST(TemplateLoader, BrokenFileIsReportedNotReplaced) {
    Folders folders;
    Folders::write(folders.user / "standard_meeting.json", "{not json");
    auto loaded = get_template("standard_meeting");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Failed to parse template JSON: ")) << loaded.error();
    auto listed = list_templates();
    EXPECT_EQ(listed.size(), 5u);
    for (const auto& entry : listed) EXPECT_NE(entry.id, "standard_meeting");
}

TEST(TemplateLoader, UnknownAndUnsafeIds) {
    Folders folders;
    Folders::write(folders.user / "weekly.json", kValid);
    auto missing = get_template("missing_id");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Template 'missing_id' not found. Available templates: daily_standup, project_sync, "
              "psychatric_session, retrospective, sales_marketing_client_call, standard_meeting, "
              "weekly");
    // A file one folder up is never reached through the id.
    Folders::write(folders.user.parent_path() / "other.json", kValid);
    for (const std::string& id : std::vector<std::string>{"../other", "..\\other",
                                                          std::string("weekly\0x", 8), "..", "."}) {
        auto loaded = get_template(id);
        ASSERT_FALSE(loaded) << id;
        EXPECT_TRUE(loaded.error().starts_with("Template '")) << loaded.error();
    }
}

TEST(TemplateLoader, IdFromName) {
    const std::pair<std::string, std::string> cases[] = {
        {"Weekly Sync!", "custom_weekly_sync"},
        {"  Été 2024 — Plan ", "custom_été_2024_plan"},
        {"Weekly 1:1 — Sales!", "custom_weekly_1_1_sales"},
        {"!!! ...", "custom_"},
        {"会議 メモ", "custom_会議_メモ"},
        {"Daily Standup", "custom_daily_standup"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(template_id_from_name(name), id) << name;
}

}  // namespace
}  // namespace summary::templates::loader
