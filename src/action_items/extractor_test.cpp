/*
 * Checks the action-item parser against reply shapes seen from models and against replies it must
 * refuse, the priority rule, excerpt cutting at a character boundary, and the JSON round trip of
 * items.
 */
#include "action_items/extractor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace action_items::extractor {
namespace {

using Items = std::vector<ActionItemExtracted>;

// Each row gives a reply and either the expected items or no items, which stands for the single
// parse error. Priorities come back as written ("urgent" stays), because parsing does not
// normalize them.
TEST(ParseActionItems, ReadsTheHabitsOfModelsAndRefusesTheRest) {
    const std::string kError = "Failed to parse action items response as JSON array";
    const struct {
        const char* name;
        std::string reply;
        std::optional<Items> items;  // empty: the parse error
    } cases[] = {
        {"plain array, priority as written",
         R"([{"text":"Ship it","priority":"urgent"},{"text":"Call","priority":"low"}])",
         Items{{"Ship it", "urgent"}, {"Call", "low"}}},
        {"empty array", " [] ", Items{}},
        {"strings", R"(["a", "b"])", Items{{"a", "medium"}, {"b", "medium"}}},
        {"json fence", "```json\n[{\"text\":\"x\",\"priority\":\"high\"}]\n```",
         Items{{"x", "high"}}},
        {"bare fence", "```\n[\"x\"]\n```", Items{{"x", "medium"}}},
        {"capital tag: found by the slice", "```JSON\n[\"x\"]\n```", Items{{"x", "medium"}}},
        {"prose around", "Here you go:\n[\"x\"]\nHope that helps.", Items{{"x", "medium"}}},
        {"object around the array", R"({"items":[{"text":"x","priority":"low"}]})",
         Items{{"x", "low"}}},
        {"extra members ignored", R"([{"text":"x","priority":"low","owner":"Ann","due":"1"}])",
         Items{{"x", "low"}}},
        {"empty text kept", R"([{"text":"","priority":"low"}])", Items{{"", "low"}}},
        {"missing priority fails all", R"([{"text":"a","priority":"low"},{"text":"b"}])",
         std::nullopt},
        {"null priority", R"([{"text":"a","priority":null}])", std::nullopt},
        {"reversed brackets", "] some words [ more words", std::nullopt},
        {"two arrays", "[\"a\"] and [\"b\"]", std::nullopt},
        {"no bracket", "Nothing to do.", std::nullopt},
        {"empty reply", "", std::nullopt},
    };
    // SCOPED_TRACE labels any failure with the row's name, since every row runs in this one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_action_items_response(c.reply);
        if (c.items) {
            // On an unexpected failure, the parser's error text is printed next to the assertion.
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.items);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), kError);
        }
    }
}

// Only the three exact lowercase words survive; case changes, a leading space, an empty value and
// unknown words all become "medium".
TEST(ParseActionItems, PriorityRuleForStorage) {
    const std::pair<const char*, const char*> cases[] = {
        {"high", "high"},  {"medium", "medium"}, {"low", "low"}, {"High", "medium"},
        {"LOW", "medium"}, {" low", "medium"},   {"", "medium"}, {"urgent", "medium"},
    };
    for (const auto& [given, stored] : cases) EXPECT_EQ(normalize_priority(given), stored) << given;
}

TEST(ParseActionItems, ExcerptsEndOnACharacterBoundary) {
    // 'x' then three-byte characters: byte 200 falls inside one.
    std::string text = "x";
    while (text.size() < 300) text += "会";
    auto cut = utf8_prefix(text, 200);
    // Character k starts at byte 1 + 3k, so one begins at byte 199 and covers bytes 199 to 201;
    // the cut falls back to 199.
    EXPECT_EQ(cut.size(), 199u);
    EXPECT_EQ(utf8_prefix("short", 200), "short");
}

TEST(ParseActionItems, JsonFormKeepsMemberOrder) {
    const Items items{{"Write the plan", "high"}};
    // The dump shows "text" before "priority", and from_json must read the dump back into equal
    // items.
    EXPECT_EQ(to_json(items).dump(), R"([{"text":"Write the plan","priority":"high"}])");
    auto back = from_json(to_json(items));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, items);
}

}  // namespace
}  // namespace action_items::extractor
