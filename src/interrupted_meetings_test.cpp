#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/manager.h"
#include "preferences/language_preference.h"
#include "setup.h"
#include "testing/test_paths.h"

namespace murnavel {
namespace {

struct Stored {
    std::string id, status;
    std::optional<std::string> summary;
    std::string updated_at;
};

TEST(InterruptedMeetings, CrashLeftoversAreMarkedAndOthersUntouched) {
    testing_support::TempDir dir;
    auto manager = database::DatabaseManager::open_in_app_dir(dir.path()).value();
    auto connection = manager.pool().acquire().value();
    ASSERT_TRUE(
        connection->execute_batch("INSERT INTO meetings (id, title, created_at, updated_at, "
                                  "status, auto_summary_state) VALUES "
                                  "('rec', 't', 'c', 'old', 'recording', NULL),"
                                  "('proc', 't', 'c', 'old', 'processing', 'running'),"
                                  "('done', 't', 'c', 'old', 'completed', 'requested'),"
                                  "('idle', 't', 'c', 'old', 'completed', 'completed'),"
                                  "('none', 't', 'c', 'old', 'completed', NULL);"));

    reconcile_interrupted_meetings(manager.pool());

    auto statement =
        connection
            ->prepare("SELECT id, status, auto_summary_state, updated_at FROM meetings ORDER BY id")
            .value();
    auto rows = statement.fetch_all([](const database::Row& row) -> Result<Stored> {
        return Stored{row.get<std::string>("id").value(), row.get<std::string>("status").value(),
                      row.get<std::optional<std::string>>("auto_summary_state").value(),
                      row.get<std::string>("updated_at").value()};
    });
    ASSERT_TRUE(rows) << rows.error();
    const struct {
        const char* id;
        const char* status;
        std::optional<std::string> summary;
        bool touched;
    } expected[] = {
        {"done", "completed", "failed", true},      {"idle", "completed", "completed", false},
        {"none", "completed", std::nullopt, false}, {"proc", "interrupted", "failed", true},
        {"rec", "interrupted", std::nullopt, true},
    };
    ASSERT_EQ(rows->size(), std::size(expected));
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.id, expected[i].id);
        EXPECT_EQ(row.status, expected[i].status);
        EXPECT_EQ(row.summary, expected[i].summary);
        if (expected[i].touched) {
            // RFC 3339 with the +00:00 offset.
            EXPECT_NE(row.updated_at, "old");
            EXPECT_TRUE(row.updated_at.ends_with("+00:00")) << row.updated_at;
        } else {
            EXPECT_EQ(row.updated_at, "old");
        }
    }
}

TEST(LanguagePreference, StoredValueReplacesTheCacheAndTheFlagIsSetEitherWay) {
    testing_support::TempDir dir;
    auto manager = database::DatabaseManager::open_in_app_dir(dir.path()).value();
    preferences::set_language_preference_cache("en");
    load_language_preference(manager.pool());
    EXPECT_EQ(preferences::get_language_preference_internal(), "en");
    EXPECT_TRUE(preferences::is_language_pref_loaded());

    auto connection = manager.pool().acquire().value();
    ASSERT_TRUE(connection->execute_batch(
        "INSERT INTO user_preferences (key, value) VALUES ('language_preference', 'fr');"));
    load_language_preference(manager.pool());
    EXPECT_EQ(preferences::get_language_preference_internal(), "fr");
}

}  // namespace
}  // namespace murnavel
