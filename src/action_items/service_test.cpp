#include "action_items/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "action_items/test_support.h"
#include "local_ai/local_ai.h"
#include "preferences/language_preference.h"
#include "prompts/prompt_cache.h"

namespace action_items {
namespace {

using nlohmann::json;
using testing::Bench;

void run_extraction(Bench& b, const std::string& meeting) {
    runtime::block_on(ActionItemsService::extract_job(b.harness.app, b.pool(), meeting));
}

std::vector<json> chat_bodies(Bench& b) {
    std::vector<json> out;
    for (const auto& request : b.chat.requests()) out.push_back(json::parse(request.body));
    return out;
}

TEST(ActionItemsTranscript, SpeakerLabelsThenStoredInputThenPlainSegments) {
    Bench b;
    auto labelled = b.meeting();
    b.segments(labelled, {{"SPEAKER_00", "We ship Friday."}, {std::nullopt, "Noted."}});
    b.exec("UPDATE meetings SET speaker_names = '{\"SPEAKER_00\":\"Ann\"}' WHERE id = '" +
           labelled + "'");
    b.exec(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
        "created_at) "
        "VALUES ('" +
        labelled + "', 'stored input', 'm', 'n', 'now')");
    auto stored = b.meeting();
    b.segments(stored, {{std::nullopt, "one"}});
    b.exec(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
        "created_at) "
        "VALUES ('" +
        stored + "', '  stored input\n', 'm', 'n', 'now')");
    auto plain = b.meeting();
    b.segments(plain, {{" ", "first"}, {std::nullopt, "second"}});
    auto blank = b.meeting();
    b.segments(blank, {{std::nullopt, "  "}});
    auto empty = b.meeting();

    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {labelled, "Ann: We ship Friday.\nNoted."},
        {stored, "  stored input\n"},
        {plain, "first\nsecond"},
        {blank, std::nullopt},
        {empty, std::nullopt},
    };
    for (const auto& [meeting, text] : cases) {
        auto got = ActionItemsService::get_full_transcript(b.pool(), meeting);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, text);
    }
}

// Each outcome of one extraction: the row, the stored items and the event.
TEST(ActionItemsExtraction, OutcomesRowByRow) {
    const struct {
        const char* name;
        std::function<void(Bench&, const std::string&)> arrange;
        std::string row;
        std::vector<std::string> items;
        bool event;
    } cases[] = {
        {"no transcript",
         [](Bench& b, const std::string&) { b.use_model("openai"); },
         "none",
         {},
         false},
        {"no model configuration",
         [](Bench& b, const std::string& m) {
             b.segments(m, {{std::nullopt, "Talk"}});
         },
         "none",
         {},
         false},
        {"cloud provider without a key",
         [](Bench& b, const std::string& m) {
             b.segments(m, {{std::nullopt, "Talk"}});
             b.use_model("openai", "");
         },
         "none",
         {},
         false},
        {"model call fails",
         [](Bench& b, const std::string& m) {
             b.segments(m, {{std::nullopt, "Talk"}});
             b.use_model("openai");
             b.reply("overloaded", 500);
         },
         "failed|LLM API request failed: overloaded|NULL|0",
         {},
         false},
        {"reply cannot be read",
         [](Bench& b, const std::string& m) {
             b.segments(m, {{std::nullopt, "Talk"}});
             b.use_model("openai");
             b.reply("No items here.");
         },
         "failed|Failed to parse action items response as JSON array|NULL|0",
         {},
         false},
        {"nothing found",
         [](Bench& b, const std::string& m) {
             b.segments(m, {{std::nullopt, "Talk"}});
             b.use_model("openai");
             b.reply("[]");
         },
         "completed|NULL|[]|0",
         {},
         false},
        {"items cannot be stored",
         [](Bench& b, const std::string& m) {
             b.segments(m, {{std::nullopt, "Talk"}});
             b.use_model("openai");
             b.reply(R"(["one", "two"])");
             b.exec(
                 "CREATE TRIGGER refuse BEFORE INSERT ON action_items WHEN NEW.text = 'two' "
                 "BEGIN SELECT RAISE(ABORT, 'full'); END;");
         },
         "failed|Failed to insert items: error returned from database: (code: 1811) full|NULL|0",
         {},
         false},
        {"items stored",
         [](Bench& b, const std::string& m) {
             b.segments(m, {{std::nullopt, "Talk"}});
             b.use_model("openai");
             b.reply(
                 "```json\n[{\"text\":\"Ship \\\"v2\\\"\",\"priority\":\"High\"},"
                 "{\"text\":\"Call Ann\",\"priority\":\"low\"},"
                 "{\"text\":\"Book room\",\"priority\":\"urgent\"}]\n```");
         },
         R"(completed|NULL|[{"text":"Ship \"v2\"","priority":"medium"},{"text":"Call Ann","priority":"low"},{"text":"Book room","priority":"medium"}]|3)",
         {"Ship \"v2\"/medium/0", "Call Ann/low/1", "Book room/medium/2"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        auto meeting = b.meeting();
        c.arrange(b, meeting);
        run_extraction(b, meeting);
        EXPECT_EQ(b.extraction_row(meeting), c.row);
        EXPECT_EQ(b.items_of(meeting), c.items);
        ASSERT_EQ(b.extracted().size(), c.event ? 1u : 0u);
        if (!c.event) continue;
        const auto event = b.extracted()[0];
        EXPECT_EQ(event["meetingId"], meeting);
        EXPECT_EQ(event["count"], 3);
        ASSERT_EQ(event["items"].size(), 3u);
        auto stored = b.ok("action_items_get_by_meeting", {{"meetingId", meeting}});
        std::set<std::string> ids;
        for (const auto& item : stored) ids.insert(item["id"]);
        for (const auto& item : event["items"]) EXPECT_TRUE(ids.count(item["id"]));
        EXPECT_EQ(event["items"][1]["text"], "Call Ann");
        EXPECT_EQ(event["items"][1]["priority"], "low");
        EXPECT_EQ(b.ok("action_items_get_extracted_count", {{"meetingId", meeting}}), 3);

        // The model call: the English system prompt, the whole transcript, temperature 0.3.
        auto bodies = chat_bodies(b);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0]["messages"][0]["content"],
                  prompts::get(prompts::PromptKey::ActionItemsSystem, "en"));
        EXPECT_EQ(bodies[0]["messages"][1]["content"],
                  "Extract all action items from this meeting transcript:\n\nTalk");
        EXPECT_DOUBLE_EQ(bodies[0]["temperature"].get<double>(), 0.3);

        // An event-started extraction adds a second set; the command replaces them all.
        run_extraction(b, meeting);
        EXPECT_EQ(b.items_of(meeting).size(), 6u);
        b.ok("action_items_add", {{"text", "by hand"}, {"meetingId", meeting}});
        b.reply("[]");
        b.ok("action_items_extract", {{"meetingId", meeting}});
        EXPECT_TRUE(testing_support::eventually(
            [&] { return b.extraction_row(meeting) == "completed|NULL|[]|0"; }));
        EXPECT_TRUE(b.items_of(meeting).empty());
    }
}

TEST(ActionItemsExtraction, NeverExtractedCountsZero) {
    Bench b;
    EXPECT_EQ(b.ok("action_items_get_extracted_count", {{"meetingId", "none"}}), 0);
}

// Translation runs on the local engine's scripted model: the items' texts go out, one call
// each, and priorities stay.
TEST(ActionItemsExtraction, TranslatesTextsOnlyForAnotherLanguage) {
    for (const char* language : {"ja", "en-US"}) {
        SCOPED_TRACE(language);
        Bench b;
        auto meeting = b.meeting();
        b.segments(meeting, {{std::nullopt, "Talk"}});
        b.use_model("tessalune");
        b.exec(
            "INSERT INTO user_preferences (key, value) VALUES ('translation_layer_enabled', "
            "'true')");
        const auto extraction_prompt = prompts::get(prompts::PromptKey::ActionItemsSystem, "en");
        b.model->set_script(
            [&](const std::string& system, const std::string& user) -> Result<std::string> {
                if (system == extraction_prompt)
                    return std::string(
                        R"([{"text":"Prepare the quarterly budget review","priority":"high"},)"
                        R"({"text":"Email the whole team about Friday","priority":"low"}])");
                return "JA " + user;
            });
        preferences::set_language_preference_cache(language);
        run_extraction(b, meeting);
        preferences::set_language_preference_cache("en");

        const bool translated = std::string(language) == "ja";
        EXPECT_EQ(b.model->calls().size(), translated ? 3u : 1u);
        const std::string prefix = translated ? "JA " : "";
        EXPECT_EQ(b.items_of(meeting),
                  (std::vector<std::string>{prefix + "Prepare the quarterly budget review/high/0",
                                            prefix + "Email the whole team about Friday/low/1"}));
        ASSERT_EQ(b.extracted().size(), 1u);
        EXPECT_EQ(b.extracted()[0]["items"][0]["text"],
                  prefix + "Prepare the quarterly budget review");
        EXPECT_NE(b.extraction_row(meeting).find(prefix + "Email the whole team"),
                  std::string::npos);
    }
}

TEST(ActionItemsExtraction, PrivateMeetingUsesTheLocalEngineWhileTheCloudRouteIsOn) {
    Bench b;
    b.use_model("tessalune");
    b.model->set_script([](const std::string&, const std::string&) -> Result<std::string> {
        return std::string(R"(["Draft the memo"])");
    });
    auto secret = b.meeting(true);
    auto open = b.meeting(false);
    for (const auto& m : {secret, open}) b.segments(m, {{std::nullopt, "Talk"}});
    local_ai::set_cloud_route_active(true);
    for (const auto& m : {secret, open})
        runtime::block_on(ActionItemsService::extract_background(b.harness.app, b.pool(), m));
    local_ai::set_cloud_route_active(false);
    EXPECT_EQ(b.items_of(secret), (std::vector<std::string>{"Draft the memo/medium/0"}));
    EXPECT_TRUE(b.items_of(open).empty());
    EXPECT_EQ(b.extraction_row(open).rfind("failed|", 0), 0u);
    EXPECT_NE(b.extraction_row(open).find(
                  "Local AI blocked: Tessalune LLM is off while the cloud route is active"),
              std::string::npos)
        << b.extraction_row(open);
}

TEST(ActionItemsScan, PromptListsExistingItemsAndEveryOutcomeEndsTheWait) {
    Bench b;
    b.use_model("openai");
    auto meeting = b.meeting();
    b.segments(meeting, {{std::nullopt, "Talk"}});
    b.exec(
        "INSERT INTO action_items (id, meeting_id, text, priority, is_completed, sort_order) "
        "VALUES "
        "('x1', '" +
        meeting +
        "', 'Done thing', 'high', 1, 0),"
        "('x2', '" +
        meeting +
        "', 'Low thing', 'low', 0, 1),"
        "('x3', '" +
        meeting + "', 'High thing', 'high', 0, 2);");
    b.reply("[]");
    b.ok("action_items_scan", {{"meetingId", meeting}});
    ASSERT_TRUE(testing_support::eventually([&] { return b.extracted().size() == 1; }));
    EXPECT_EQ(b.extracted()[0],
              (json{{"meetingId", meeting}, {"items", json::array()}, {"count", 0}}));
    EXPECT_EQ(b.extraction_row(meeting), "none");
    auto bodies = chat_bodies(b);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["messages"][0]["content"],
              prompts::get(prompts::PromptKey::ActionItemsScanSystem, "en"));
    EXPECT_EQ(bodies[0]["messages"][1]["content"],
              "Extract all action items from this meeting transcript:\n\nIMPORTANT: The following "
              "action items already exist. Do NOT include any of these or items that are "
              "essentially the same:\n1. High thing\n2. Low thing\n3. Done thing\n\nTalk");

    // Failures send the empty event too.
    b.reply("down", 503);
    b.ok("action_items_scan", {{"meetingId", meeting}});
    ASSERT_TRUE(testing_support::eventually([&] { return b.extracted().size() == 2; }));
    EXPECT_EQ(b.extracted()[1]["count"], 0);

    // Found items are added after an extraction row exists: the row counts the scan's items.
    b.exec(
        "INSERT INTO action_item_extractions (meeting_id, status, raw_result, item_count) "
        "VALUES ('" +
        meeting + "', 'completed', '[\"old\"]', 7)");
    b.reply(R"([{"text":"Low thing","priority":"URGENT"},{"text":"New","priority":"low"}])");
    b.ok("action_items_scan", {{"meetingId", meeting}});
    ASSERT_TRUE(testing_support::eventually([&] { return b.extracted().size() == 3; }));
    EXPECT_EQ(b.extracted()[2]["count"], 2);
    EXPECT_EQ(b.extraction_row(meeting), "completed|NULL|[]|2");
    EXPECT_EQ(b.ok("action_items_get_extracted_count", {{"meetingId", meeting}}), 2);
    auto items = b.items_of(meeting);
    EXPECT_EQ(std::count(items.begin(), items.end(), "Low thing/medium/0"), 1);
    EXPECT_EQ(std::count(items.begin(), items.end(), "New/low/1"), 1);
    EXPECT_EQ(items.size(), 5u);
}

TEST(ActionItemsScan, NoItemsGivesThePlainPrompt) {
    Bench b;
    b.use_model("openai");
    auto meeting = b.meeting();
    b.segments(meeting, {{std::nullopt, "Talk"}});
    b.reply(R"(["One"])");
    b.ok("action_items_scan", {{"meetingId", meeting}});
    ASSERT_TRUE(testing_support::eventually([&] { return b.extracted().size() == 1; }));
    EXPECT_EQ(chat_bodies(b)[0]["messages"][1]["content"],
              "Extract all action items from this meeting transcript:\n\nTalk");
    EXPECT_EQ(b.extraction_row(meeting), "none");
    EXPECT_EQ(b.items_of(meeting), (std::vector<std::string>{"One/medium/0"}));
}

// Any window may emit any event name: only native emits for a real meeting start work.
TEST(ActionItemsListener, ActsOnlyOnNativeEmitsForAMeetingThatExists) {
    Bench b;
    b.use_model("openai");
    b.reply(R"(["Follow up"])");
    auto meeting = b.meeting();
    b.segments(meeting, {{std::nullopt, "Talk"}});
    listen_for_extraction_ready(b.harness.app, b.pool());
    const json payload{{"meeting_id", meeting}};
    b.harness.app.emit("action-items-extraction-ready", payload, ipc::Origin::Page);
    b.harness.app.emit("action-items-extraction-ready", json{{"meeting_id", "missing"}});
    b.harness.app.emit("action-items-extraction-ready", json("not json"));
    b.harness.app.emit("action-items-extraction-ready", json{{"meeting_id", 4}});
    b.harness.app.emit("action-items-extraction-ready", payload.dump());
    ASSERT_TRUE(testing_support::eventually([&] { return b.extracted().size() == 1; }));
    EXPECT_EQ(b.extracted()[0]["meetingId"], meeting);
    EXPECT_EQ(b.chat.requests().size(), 1u);
}

}  // namespace
}  // namespace action_items
