#include "rag/rag_commands.h"

#include <gtest/gtest.h>

#include "database/pool.h"
#include "database/repositories/user_preferences.h"
#include "prompts/prompt_cache.h"
#include "testing/command_harness.h"
#include "testing/test_paths.h"

namespace {

using Repo = database::repositories::UserPreferencesRepository;

struct Fixture {
    testing_support::TempDir dir;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(dir.path());
    Fixture() {
        prompts::reset_for_tests();
        rag::register_commands(harness.table);
    }
    ~Fixture() { prompts::reset_for_tests(); }
    const database::Pool& pool() { return state->db_manager.pool(); }
    int64_t rows() {
        auto connection = pool().acquire();
        auto statement =
            (*connection)
                ->prepare(
                    "SELECT COUNT(*) AS n FROM user_preferences WHERE key = 'rag_system_prompt'");
        return *statement
                    ->fetch_optional([](const database::Row& row) { return row.get<int64_t>("n"); })
                    .value();
    }
};

const std::string kBuiltIn(prompts::builtin_text(prompts::PromptKey::RagSystem));

TEST(RagSystemPrompt, BlankPromptsAreRefused) {
    Fixture f;
    for (const char* blank : {"   ", "", "\u3000\u00a0\n\t"}) {
        SCOPED_TRACE(blank);
        auto saved = f.harness.call("rag_save_system_prompt", {{"prompt", blank}});
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.value, "System prompt cannot be empty");
    }
    EXPECT_EQ(f.rows(), 0);
    EXPECT_EQ(f.harness.call("rag_get_system_prompt").value, kBuiltIn);
}

TEST(RagSystemPrompt, SaveKeepsBlanksAndTwoSavesLeaveOneRow) {
    Fixture f;
    auto saved = f.harness.call("rag_save_system_prompt", {{"prompt", "  Answer briefly.  "}});
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, "System prompt saved successfully");
    EXPECT_EQ(f.harness.call("rag_get_system_prompt").value, "  Answer briefly.  ");
    ASSERT_TRUE(f.harness.call("rag_save_system_prompt", {{"prompt", "Second."}}).ok);
    EXPECT_EQ(f.rows(), 1);
    EXPECT_EQ(f.harness.call("rag_get_system_prompt").value, "Second.");
}

TEST(RagSystemPrompt, DefaultFollowsThePromptCacheButResetAnswersTheBuiltIn) {
    Fixture f;
    nlohmann::json set = {{"cacheVersion", 2},
                          {"latestVersion", "1"},
                          {"fetchedAt", "2026-01-02T03:04:05.000Z"},
                          {"latestUpdatedAt", "2026-01-01T00:00:00.000Z"},
                          {"prompts", {{"rag_system", {{"en", "From the service."}}}}}};
    ASSERT_TRUE(prompts::update_cache_from_json(set.dump()));
    EXPECT_EQ(f.harness.call("rag_get_system_prompt").value, "From the service.");

    // Reset with nothing set is no error.
    auto reset = f.harness.call("rag_reset_system_prompt");
    ASSERT_TRUE(reset.ok) << reset.value;
    EXPECT_EQ(reset.value, kBuiltIn);

    ASSERT_TRUE(f.harness.call("rag_save_system_prompt", {{"prompt", "Mine."}}).ok);
    reset = f.harness.call("rag_reset_system_prompt");
    EXPECT_EQ(reset.value, kBuiltIn);
    EXPECT_EQ(f.rows(), 0);
    EXPECT_EQ(f.harness.call("rag_get_system_prompt").value, "From the service.");
}

}  // namespace
