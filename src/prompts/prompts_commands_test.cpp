#include "prompts/prompts_commands.h"

#include <gtest/gtest.h>

#include "prompts/prompt_cache.h"
#include "testing/command_harness.h"

namespace {

TEST(PromptsCommands, SaveVersionClear) {
    prompts::reset_for_tests();
    testing_support::CommandHarness harness;
    prompts::register_commands(harness.table);
    EXPECT_EQ(harness.call("prompts_get_version").value, nullptr);

    nlohmann::json set = {{"cacheVersion", 2},
                          {"latestVersion", "7"},
                          {"fetchedAt", "2026-01-02T03:04:05.000Z"},
                          {"latestUpdatedAt", "2026-01-01T00:00:00.000Z"},
                          {"prompts", {{"rag_system", {{"en", "custom"}}}}}};
    auto saved = harness.call("prompts_save_cache", {{"promptsJson", set.dump()}});
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, nullptr);
    EXPECT_EQ(harness.call("prompts_get_version").value, "7");
    EXPECT_EQ(prompts::get(prompts::PromptKey::RagSystem, "en"), "custom");

    set["cacheVersion"] = 1;
    auto refused = harness.call("prompts_save_cache", {{"promptsJson", set.dump()}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Unsupported prompts cache version: got 1, expected 2");
    EXPECT_EQ(harness.call("prompts_get_version").value, "7");

    EXPECT_EQ(harness.call("prompts_clear_cache").value, nullptr);
    EXPECT_EQ(harness.call("prompts_get_version").value, nullptr);
    prompts::reset_for_tests();
}

}  // namespace
