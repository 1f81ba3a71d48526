#include "summary/template_commands.h"

#include <gtest/gtest.h>

#include "summary/templates/loader.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"

namespace summary::template_commands {
namespace {

TEST(TemplateCatalogueCommands, ListDetailsValidate) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    testing_support::CommandHarness harness;
    register_commands(harness.table);

    auto listed = harness.call("api_list_templates");
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value.size(), 6u);
    EXPECT_EQ(listed.value[0]["id"], "daily_standup");
    EXPECT_EQ(listed.value[0].size(), 3u);

    auto details = harness.call("api_get_template_details", {{"templateId", "standard_meeting"}});
    ASSERT_TRUE(details.ok) << details.value;
    EXPECT_EQ(details.value["sections"], nlohmann::json({"Title", "Summary", "Key Decisions",
                                                         "Action Items", "Discussion Highlights"}));
    auto missing = harness.call("api_get_template_details", {{"templateId", "zzz"}});
    EXPECT_FALSE(missing.ok);

    auto valid = harness.call(
        "api_validate_template",
        {{"templateJson",
          R"({"name":"N","description":"D","sections":[{"title":"T","instruction":"I","format":"auto"}]})"}});
    EXPECT_EQ(valid.value, "N");
    auto invalid = harness.call("api_validate_template", {{"templateJson", "[1"}});
    EXPECT_FALSE(invalid.ok);
    EXPECT_TRUE(invalid.value.get<std::string>().starts_with("Failed to parse template JSON: "));
}

}  // namespace
}  // namespace summary::template_commands
