#include "templates/commands.h"

#include <gtest/gtest.h>

#include "database/repositories/template.h"
#include "database/startup.h"
#include "testing/command_harness.h"

namespace templates::commands {
namespace {

using nlohmann::json;

json a_template(const std::string& name, const std::string& format = "list") {
    return {{"name", name},
            {"description", "D"},
            {"sections", {{{"title", "Items"}, {"instruction", "List them"}, {"format", format}}}}};
}

struct Library {
    testing_support::TempDir dir;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(dir.path());
    Library() {
        register_commands(harness.table);
        EXPECT_TRUE(database::seed_templates_if_needed(pool()));
    }
    const database::Pool& pool() { return state->db_manager.pool(); }
};

TEST(TemplateLibrary, CreateGetUpdateDelete) {
    Library library;
    auto created =
        library.harness.call("template_create", {{"template", a_template("Weekly Sync!")}});
    ASSERT_TRUE(created.ok) << created.value;
    EXPECT_EQ(created.value, "custom_weekly_sync");
    auto again = library.harness.call("template_create", {{"template", a_template("Weekly Sync")}});
    EXPECT_EQ(again.value, "custom_weekly_sync_1");

    auto got = library.harness.call("template_get", {{"templateId", "custom_weekly_sync"}});
    ASSERT_TRUE(got.ok) << got.value;
    EXPECT_EQ(got.value["name"], "Weekly Sync!");
    EXPECT_EQ(got.value["sections"][0]["title"], "Items");
    EXPECT_TRUE(got.value["sections"][0]["id"].is_string());

    auto renamed = library.harness.call("template_update", {{"templateId", "custom_weekly_sync"},
                                                            {"template", a_template("Renamed")}});
    ASSERT_TRUE(renamed.ok) << renamed.value;
    EXPECT_EQ(
        library.harness.call("template_get", {{"templateId", "custom_weekly_sync"}}).value["name"],
        "Renamed");

    EXPECT_TRUE(library.harness.call("template_delete", {{"templateId", "custom_weekly_sync"}}).ok);
    EXPECT_EQ(library.harness.call("template_get", {{"templateId", "custom_weekly_sync"}}).value,
              "Template 'custom_weekly_sync' not found");
}

TEST(TemplateLibrary, Refusals) {
    Library library;
    struct Case {
        std::string command;
        json args;
        std::string message;
    };
    const Case cases[] = {
        {"template_create",
         {{"template", a_template("N", "List")}},
         "Section 'Items' has invalid format 'List'. Must be 'auto', 'prose', 'table', 'list', or "
         "'string'"},
        {"template_update",
         {{"templateId", "nope"}, {"template", a_template("N")}},
         "Template 'nope' not found"},
        {"template_delete",
         {{"templateId", "daily_standup"}},
         "Built-in templates cannot be deleted. You can edit them if you'd like to customize "
         "them."},
        {"template_delete", {{"templateId", "nope"}}, "Template 'nope' not found"},
        {"template_set_favorite",
         {{"templateId", "nope"}, {"isFavorite", true}},
         "Template 'nope' not found"},
        {"template_get", {{"templateId", "nope"}}, "Template 'nope' not found"},
    };
    for (const auto& c : cases) {
        auto reply = library.harness.call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.value, c.message) << c.command;
    }
    EXPECT_TRUE(library.harness.call("template_get", {{"templateId", "daily_standup"}}).ok);

    ASSERT_TRUE(database::repositories::TemplateRepository::create(library.pool(), "custom_bad",
                                                                   "B", "D", "{oops", false));
    auto bad = library.harness.call("template_get", {{"templateId", "custom_bad"}});
    EXPECT_TRUE(bad.value.get<std::string>().starts_with("Invalid template JSON: ")) << bad.value;
}

TEST(TemplateLibrary, HundredAttemptsThenFailure) {
    Library library;
    for (int n = 0; n < 100; ++n) {
        std::string id = n == 0 ? "custom_notes" : "custom_notes_" + std::to_string(n);
        ASSERT_TRUE(database::repositories::TemplateRepository::create(library.pool(), id, "Notes",
                                                                       "D", "{}", false));
    }
    auto reply = library.harness.call("template_create", {{"template", a_template("Notes")}});
    EXPECT_EQ(reply.value,
              "Failed to generate unique template ID after 100 attempts. Please use a more "
              "distinctive name.");
}

TEST(TemplateLibrary, ListingAndFavourites) {
    Library library;
    ASSERT_TRUE(library.harness.call("template_create", {{"template", a_template("Mine")}}).ok);
    auto listed = library.harness.call("template_list_all");
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value.size(), 7u);
    EXPECT_EQ(listed.value[6]["id"], "custom_mine");
    EXPECT_EQ(listed.value[6]["source"], "Custom");
    EXPECT_EQ(listed.value[0]["source"], "Default");
    std::vector<std::string> keys;
    for (const auto& [key, _] : listed.value[0].items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 7u);

    auto before = database::repositories::TemplateRepository::get(library.pool(), "custom_mine");
    ASSERT_TRUE(
        library.harness
            .call("template_set_favorite", {{"templateId", "custom_mine"}, {"isFavorite", true}})
            .ok);
    listed = library.harness.call("template_list_all");
    EXPECT_EQ(listed.value[0]["id"], "custom_mine");
    EXPECT_EQ(listed.value[0]["isFavorite"], true);
    auto after = database::repositories::TemplateRepository::get(library.pool(), "custom_mine");
    EXPECT_EQ(before->updated_at, after->updated_at);
}

}  // namespace
}  // namespace templates::commands
