#include "action_items/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "action_items/test_support.h"

namespace action_items {
namespace {

using nlohmann::json;
using testing::Bench;

json add(Bench& b, json args) {
    return b.ok("action_items_add", std::move(args));
}

TEST(ActionItemCommands, AddValidatesTrimsAndStoresDefaults) {
    Bench b;
    const struct {
        json args;
        std::string error;
    } refused[] = {
        {{{"text", "   \t "}}, "Action item text cannot be empty"},
        {{{"text", "x"}, {"priority", "High"}},
         "Invalid priority 'High': must be high, medium, or low"},
        {{{"text", "x"}, {"priority", ""}}, "Invalid priority '': must be high, medium, or low"},
    };
    for (const auto& c : refused) {
        auto reply = b.call("action_items_add", c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_EQ(b.ok("action_items_get_open_count"), 0);

    auto item = add(b, {{"text", "  Send the deck  "}, {"priority", nullptr}});
    EXPECT_EQ(item["text"], "Send the deck");
    EXPECT_EQ(item["priority"], "medium");
    EXPECT_EQ(item["sortOrder"], 0);
    EXPECT_EQ(item["isCompleted"], false);
    EXPECT_TRUE(item["meetingId"].is_null());
    EXPECT_TRUE(item["dueDate"].is_null());
    EXPECT_EQ(item["id"].get<std::string>().rfind("ai-", 0), 0u);

    auto meeting = b.meeting();
    auto owned = add(b, {{"text", "Call Ann"}, {"meetingId", meeting}, {"priority", "low"}});
    EXPECT_EQ(owned["meetingId"], meeting);
    EXPECT_EQ(b.ok("action_items_get_by_meeting", {{"meetingId", meeting}}).size(), 1u);
    EXPECT_EQ(b.ok("action_items_get_by_meeting", {{"meetingId", "nope"}}), json::array());
}

TEST(ActionItemCommands, DueDatesAcceptOnlyRealFourTwoTwoDates) {
    Bench b;
    auto id = add(b, {{"text", "Report"}})["id"];
    for (const char* bad : {"2025-13-01", "2025-02-30", "2025-3-7", "+2025-03-07", "2025-03-07 ",
                            "20250307", "2025/03/07", ""}) {
        auto reply = b.call("action_items_set_due_date", {{"itemId", id}, {"dueDate", bad}});
        EXPECT_FALSE(reply.ok) << bad;
        EXPECT_EQ(reply.value,
                  std::string("Invalid date format '") + bad + "': expected YYYY-MM-DD");
    }
    EXPECT_TRUE(b.ok("action_items_get_all")[0]["dueDate"].is_null());
    EXPECT_TRUE(
        b.ok("action_items_set_due_date", {{"itemId", id}, {"dueDate", "2024-02-29"}}).is_null());
    EXPECT_EQ(b.ok("action_items_get_all")[0]["dueDate"], "2024-02-29");
    b.ok("action_items_set_due_date", {{"itemId", id}, {"dueDate", nullptr}});
    EXPECT_TRUE(b.ok("action_items_get_all")[0]["dueDate"].is_null());
    // An unknown id is no error.
    b.ok("action_items_set_due_date", {{"itemId", "missing"}, {"dueDate", "2024-02-29"}});
}

TEST(ActionItemCommands, TogglesPriorityAndBulkCompletion) {
    Bench b;
    auto id = add(b, {{"text", "A"}})["id"];
    auto done = add(b, {{"text", "B"}})["id"];

    b.ok("action_items_toggle_flagged", {{"itemId", id}});
    EXPECT_EQ(b.ok("action_items_get_open_count"), 2);  // a flagged item counts once
    b.ok("action_items_toggle_completed", {{"itemId", id}});
    auto all = b.ok("action_items_get_all");
    EXPECT_EQ(all[1]["id"], id);
    EXPECT_EQ(all[1]["isFlagged"], true);
    EXPECT_FALSE(all[1]["completedAt"].is_null());
    b.ok("action_items_toggle_completed", {{"itemId", id}});
    all = b.ok("action_items_get_all");
    for (const auto& item : all) {
        EXPECT_EQ(item["isCompleted"], false);
        EXPECT_TRUE(item["completedAt"].is_null());
    }

    auto refused = b.call("action_items_set_priority", {{"itemId", id}, {"priority", "urgent"}});
    EXPECT_EQ(refused.value, "Invalid priority 'urgent': must be high, medium, or low");
    b.ok("action_items_set_priority", {{"itemId", id}, {"priority", "high"}});
    EXPECT_EQ(b.ok("action_items_get_all")[0]["priority"], "high");

    b.exec(
        "UPDATE action_items SET is_completed = 1, completed_at = '2020-01-01 00:00:00' WHERE id = "
        "'" +
        done.get<std::string>() + "'");
    b.ok("action_items_bulk_complete", {{"itemIds", {id, done}}});
    all = b.ok("action_items_get_all");
    for (const auto& item : all) {
        EXPECT_EQ(item["isCompleted"], true);
        if (item["id"] == done) {
            EXPECT_EQ(item["completedAt"], "2020-01-01 00:00:00");
        } else {
            EXPECT_NE(item["completedAt"], "2020-01-01 00:00:00");
        }
    }
    EXPECT_EQ(b.ok("action_items_get_open_count"), 0);
}

TEST(ActionItemCommands, ListingOrdersOpenFirstThenRankThenNewest) {
    Bench b;
    b.exec(R"(
        INSERT INTO action_items (id, text, priority, is_completed, created_at) VALUES
          ('low-new', 't', 'low', 0, '2026-03-05 10:00:00'),
          ('odd', 't', 'urgent', 0, '2026-03-01 10:00:00'),
          ('med-new', 't', 'medium', 0, '2026-03-04 10:00:00'),
          ('high-old', 't', 'high', 0, '2026-01-01 10:00:00'),
          ('high-new', 't', 'high', 0, '2026-03-05 10:00:00'),
          ('done-high', 't', 'high', 1, '2026-03-05 11:00:00');)");
    std::vector<std::string> ids;
    for (const auto& item : b.ok("action_items_get_all")) ids.push_back(item["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"high-new", "high-old", "med-new", "odd", "low-new",
                                             "done-high"}));
}

TEST(ActionItemCommands, AcceptReviewedAndBulkDeleteKeepEarlierChangesOnFailure) {
    Bench b;
    b.exec(R"(
        INSERT INTO action_items (id, text) VALUES ('a', 'a'), ('b', 'b'), ('c', 'c'), ('d', 'd');
        CREATE TRIGGER refuse_b BEFORE DELETE ON action_items WHEN OLD.id = 'b'
        BEGIN SELECT RAISE(ABORT, 'b is locked'); END;)");
    auto remaining = [&] {
        std::vector<std::string> ids;
        for (const auto& item : b.ok("action_items_get_all")) ids.push_back(item["id"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // An id kept but not under review stays; 'd' is not named at all.
    b.ok("action_items_accept_reviewed",
         {{"meetingId", "m"}, {"itemsToKeep", {"c", "d"}}, {"reviewItemIds", {"c"}}});
    EXPECT_EQ(remaining(), (std::vector<std::string>{"a", "b", "c", "d"}));

    auto reply = b.call("action_items_bulk_delete", {{"itemIds", {"a", "b", "c"}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind("Failed to delete item b: ", 0), 0u)
        << reply.value;
    EXPECT_NE(reply.value.get<std::string>().find("b is locked"), std::string::npos);
    EXPECT_EQ(remaining(), (std::vector<std::string>{"b", "c", "d"}));

    reply = b.call(
        "action_items_accept_reviewed",
        {{"meetingId", "m"}, {"itemsToKeep", json::array()}, {"reviewItemIds", {"c", "b", "d"}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind("Failed to delete item: ", 0), 0u)
        << reply.value;
    EXPECT_EQ(remaining(), (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(b.ok("action_items_bulk_delete", {{"itemIds", json::array()}}).is_null());
}

TEST(ActionItemCommands, BriefingModeIsCheckedAndStored) {
    Bench b;
    EXPECT_EQ(b.ok("action_items_get_briefing_mode"), "game_plan");
    auto refused = b.call("action_items_set_briefing_mode", {{"mode", "Themes"}});
    EXPECT_EQ(refused.value, "Invalid briefing mode 'Themes': must be game_plan, themes, or stale");
    EXPECT_EQ(b.ok("action_items_get_briefing_mode"), "game_plan");
    b.ok("action_items_set_briefing_mode", {{"mode", "stale"}});
    EXPECT_EQ(b.ok("action_items_get_briefing_mode"), "stale");
}

TEST(ActionItemCommands, WithoutTheDatabaseEveryCommandIsRefused) {
    testing_support::CommandHarness h;
    commands::register_commands(h.table);
    auto reply = h.call("action_items_get_all");
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("state not managed"), std::string::npos);
}

}  // namespace
}  // namespace action_items
