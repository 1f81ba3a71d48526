/*
 * Tests the briefing module from its parts up to its commands. The pure parts (JSON records, reply
 * readers, date classes, item choice, prompt text, fence stripping and ID checks) get literal
 * inputs. Generation runs on BriefingBench: two open items, a local model answering by script and
 * a clock fixed at 2026-03-05 12:00 UTC. StartupBench adds recorded events and a game-plan reply,
 * and its run() drives the 5 s start-up wait on the fake clock. Tests that change global state
 * (language cache, cloud route) set it back afterwards.
 */
#include "action_items/briefing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "action_items/test_support.h"
#include "database/repositories/user_preferences.h"
#include "local_ai/local_ai.h"
#include "notifications/notification_repository.h"
#include "preferences/language_preference.h"
#include "prompts/prompt_cache.h"

namespace action_items::briefing {
namespace {

using nlohmann::json;
using testing::Bench;
using testing::utc;

// Builds an open item whose text is "Task " plus its id. The default creation time falls on the
// tests' "today", 2026-03-05, so an item is never stale unless a test passes an older `created`.
database::models::ActionItemModel item(std::string id, std::string priority,
                                       std::optional<std::string> due = std::nullopt,
                                       std::string created = "2026-03-05 08:00:00") {
    database::models::ActionItemModel out;
    out.id = std::move(id);
    out.text = "Task " + out.id;
    out.priority = std::move(priority);
    out.due_date = std::move(due);
    out.created_at = std::move(created);
    return out;
}

TEST(BriefingRecords, CompactJsonInKeyOrder) {
    DailyBriefing plain{"game_plan",
                        "おはよう \"you\"",
                        {{"a"}, {}, {"s1", "s2"}, {}},
                        std::nullopt,
                        "2026-03-05T12:00:00+00:00"};
    EXPECT_EQ(to_json_text(plain),
              R"({"mode":"game_plan","greeting":"おはよう \"you\"","sections":{"overdueIds":["a"],)"
              R"("dueTodayIds":[],"staleIds":["s1","s2"],"topPriorityIds":[]},"analysis":null,)"
              R"("generatedAt":"2026-03-05T12:00:00+00:00"})");
    DailyBriefing empty_plan = plain;
    empty_plan.analysis = GamePlanAnalysis{};
    EXPECT_NE(
        to_json_text(empty_plan)
            .find(
                R"("analysis":{"type":"game_plan","doNow":[],"schedule":[],"delegate":[],"defer":[]})"),
        std::string::npos);
    DailyBriefing themes = plain;
    themes.mode = "themes";
    themes.analysis = ThemesAnalysis{{{"Client", "Focus.", {{"a", "Email"}}}}};
    EXPECT_NE(
        to_json_text(themes).find(
            R"("analysis":{"type":"themes","clusters":[{"theme":"Client","narrative":"Focus.",)"
            R"("items":[{"id":"a","summary":"Email"}]}]})"),
        std::string::npos);
}

// Each row is a reply, the reader to use and whether reading succeeds. The greeting is required,
// and trailing whitespace passes while trailing text fails. An item must have an id, and its
// summary may be missing but not null. A null array fails, a camelCase key is ignored rather than
// rejected, and the themes reader requires "clusters".
TEST(BriefingRecords, ReplyReadersFollowTheirPresenceRules) {
    const struct {
        const char* reply;
        bool game_plan;
        bool ok;
    } cases[] = {
        {R"({"greeting":"Hi"})", true, true},
        {R"({"do_now":[]})", true, false},
        {R"({"greeting":"Hi","doNow":[{"id":"a"}]})", true, true},
        {R"({"greeting":"Hi","do_now":[{"summary":"s"}]})", true, false},
        {R"({"greeting":"Hi","do_now":[{"id":"a","summary":null}]})", true, false},
        {"{\"greeting\":\"Hi\"}\n\t ", true, true},
        {R"({"greeting":"Hi"} Thanks!)", true, false},
        {R"({"greeting":"Hi","do_now":null})", true, false},
        {R"({"greeting":"Hi","clusters":[{"items":[{"id":"a"}]}]})", false, true},
        {R"({"greeting":"Hi","clusters":[{"items":[{"summary":"x"}]}]})", false, false},
        {R"({"greeting":"Hi"})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const bool read =
            c.game_plan ? bool(read_game_plan_reply(c.reply)) : bool(read_themes_reply(c.reply));
        EXPECT_EQ(read, c.ok);
    }
    // "doNow" is not the reply's key, so do_now stays empty while the snake_case "defer" is read.
    // Missing summary and reason become empty strings.
    auto plan =
        read_game_plan_reply(R"({"greeting":"Hi","doNow":[{"id":"a"}],"defer":[{"id":"b"}]})");
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->do_now.empty());
    EXPECT_EQ(plan->defer, (std::vector<GamePlanItem>{{"b", "", ""}}));
    // A cluster without theme or narrative reads with both empty.
    auto themes = read_themes_reply(R"({"greeting":"Hi","clusters":[{"items":[{"id":"a"}]}]})");
    EXPECT_EQ(themes->clusters, (std::vector<ThemeCluster>{{"", "", {{"a", ""}}}}));

    // The analysis value tree: finished records need their keys.
    GamePlanAnalysis analysis{{{"a", "Email", "Late"}}, {}, {}, {}};
    // The value tree round-trips, but unlike the reply readers it is strict about keys.
    EXPECT_EQ(game_plan_from_value(to_value(analysis)).value(), analysis);
    // A tree with only "doNow" fails because the other three arrays are missing.
    EXPECT_FALSE(game_plan_from_value(json{{"doNow", json::array()}}));
    // An item with only an id fails in the value form, even though the reply reader accepts the
    // same item.
    EXPECT_FALSE(game_plan_from_value(json{{"doNow", {{{"id", "a"}}}},
                                           {"schedule", json::array()},
                                           {"delegate", json::array()},
                                           {"defer", json::array()}}));
}

// With today 2026-03-05 and cutoff 2026-02-26, "soon" (due after today) lands in no class. Undated
// items keep input order in no_due_date. "edge", created late on the cutoff day itself, is stale,
// so the cutoff day counts. "young" and the two malformed creation dates are not stale.
TEST(BriefingSelection, ClassesByDate) {
    const std::vector<database::models::ActionItemModel> items = {
        item("late", "medium", "2026-03-04"),
        item("today", "medium", "2026-03-05"),
        item("soon", "medium", "2026-03-06"),
        item("old", "high", std::nullopt, "2026-02-25 09:00:00"),
        item("edge", "high", std::nullopt, "2026-02-26 23:00:00"),
        item("young", "high", std::nullopt, "2026-02-28 09:00:00"),
        item("odd", "high", std::nullopt, "26-02-01"),
        item("short", "high", std::nullopt, "2026"),
    };
    auto classes = classify(items, "2026-03-05", "2026-02-26");
    EXPECT_EQ(classes.overdue, std::vector<std::string>{"late"});
    EXPECT_EQ(classes.due_today, std::vector<std::string>{"today"});
    EXPECT_EQ(classes.no_due_date,
              (std::vector<std::string>{"old", "edge", "young", "odd", "short"}));
    EXPECT_EQ(classes.stale, (std::vector<std::string>{"old", "edge"}));
}

TEST(BriefingSelection, ChoosesDeadlinesThenPrioritiesThenStaleThenFill) {
    // Makes the ids prefix0 … prefix(n-1) in order.
    auto ids = [](const char* prefix, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    };
    {  // Ten overdue: eight in step 1, the rest by priority in the fill.
        std::vector<database::models::ActionItemModel> items;
        for (int i = 0; i < 10; ++i)
            items.push_back(item("o" + std::to_string(i), "low", "2026-03-01"));
        auto classes = classify(items, "2026-03-05", "2026-02-26");
        // All ten overdue items come back in input order, under the limit of 20.
        EXPECT_EQ(select_top_items(items, classes, 20), ids("o", 10));
    }
    {  // Seven high and three medium without dates: six highs, then the fill.
        std::vector<database::models::ActionItemModel> items;
        for (int i = 0; i < 7; ++i) items.push_back(item("h" + std::to_string(i), "high"));
        for (int i = 0; i < 3; ++i) items.push_back(item("m" + std::to_string(i), "medium"));
        auto classes = classify(items, "2026-03-05", "2026-02-26");
        auto chosen = select_top_items(items, classes, 20);
        auto expected = ids("h", 7);
        for (const auto& id : ids("m", 3)) expected.push_back(id);
        // The fill keeps input order: h0 to h6, then m0 to m2.
        EXPECT_EQ(chosen, expected);
    }
    {  // Eight due today, five high, five medium, eight low: 8 + 5 + 5 + 6 = 24.
        std::vector<database::models::ActionItemModel> items;
        for (int i = 0; i < 5; ++i) items.push_back(item("h" + std::to_string(i), "high"));
        for (int i = 0; i < 5; ++i) items.push_back(item("m" + std::to_string(i), "medium"));
        for (int i = 0; i < 8; ++i)
            items.push_back(item("d" + std::to_string(i), "low", "2026-03-05"));
        for (int i = 0; i < 8; ++i) items.push_back(item("l" + std::to_string(i), "low"));
        items.push_back(item("u", "urgent", "2026-03-12"));
        auto classes = classify(items, "2026-03-05", "2026-02-26");
        auto chosen = select_top_items(items, classes, 20);
        // 24 ids come back with a limit of 20, so the steps together can pass `limit`.
        EXPECT_EQ(chosen.size(), 24u);
        // An urgent item due a week ahead is not chosen, despite its priority.
        EXPECT_EQ(std::count(chosen.begin(), chosen.end(), "u"), 0);
        // The eight items due today come first, then the rest. The last pick is l5, the sixth low
        // item.
        EXPECT_EQ(std::vector<std::string>(chosen.begin(), chosen.begin() + 8), ids("d", 8));
        EXPECT_EQ(chosen.back(), "l5");
    }
}

// The chosen order b, a, c, d does not set the output order. Sections always run overdue, due
// today, undated, other, and are joined by blank lines with no trailing newline. Medium items
// carry no priority tag. A meeting id the lookup does not know ("gone") prints "standalone", just
// as no meeting id does.
TEST(BriefingPrompt, SectionsLinesAndTitles) {
    const std::vector<database::models::ActionItemModel> items = {
        [] {
            auto i = item("a", "high", std::nullopt);
            i.meeting_id = "m1";
            return i;
        }(),
        [] {
            auto i = item("b", "medium", "2026-03-01");
            i.meeting_id = "gone";
            return i;
        }(),
        item("c", "low", "2026-03-09"),
        item("d", "medium", "2026-03-05"),
    };
    auto classes = classify(items, "2026-03-05", "2026-02-26");
    // Only "m1" has a title. Every other id, including none, answers with no title.
    TitleLookup titles =
        [](const std::optional<std::string>& id) -> Result<std::optional<std::string>> {
        if (id == "m1") return std::optional<std::string>("Weekly sync");
        return std::optional<std::string>();
    };
    auto prompt = build_categorized_prompt(items, {"b", "a", "c", "d"}, classes, titles);
    ASSERT_TRUE(prompt) << prompt.error();
    EXPECT_EQ(*prompt,
              "OVERDUE (1):\n  id:b — Task b (due: 2026-03-01) (from: standalone)\n\n"
              "DUE TODAY (1):\n  id:d — Task d (due: 2026-03-05) (from: standalone)\n\n"
              "NO DUE DATE — schedule candidates (1):\n"
              "  id:a — Task a [HIGH] [NO DUE DATE] (from: Weekly sync)\n\n"
              "OTHER OPEN ITEMS (1):\n  id:c — Task c [LOW] (due: 2026-03-09) (from: standalone)");
    // With nothing chosen, the prompt is a single "OPEN ITEMS (0)" header ending in a newline.
    EXPECT_EQ(build_categorized_prompt(items, {}, classes, titles).value(), "OPEN ITEMS (0):\n");
    // Item "a" has a meeting id, so the lookup runs and its error is returned with the "Failed to
    // get meeting title: " prefix.
    TitleLookup failing =
        [](const std::optional<std::string>&) -> Result<std::optional<std::string>> {
        return error("disk I/O error");
    };
    EXPECT_EQ(build_categorized_prompt(items, {"a"}, classes, failing).error(),
              "Failed to get meeting title: disk I/O error");
}

TEST(BriefingPrompt, BuiltInSystemTextsAreTheDocumentedOnes) {
    // Clears the prompt cache so get() returns the built-in English texts.
    prompts::reset_for_tests();
    const auto legacy = prompts::get(prompts::PromptKey::BriefingLegacySystem, "en");
    EXPECT_EQ(legacy,
              "You are Murna, a friendly and concise productivity assistant.\n"
              "Given a list of open action items from recent meetings, generate a brief morning "
              "summary (2-4 sentences).\n"
              "Highlight the 2-3 most important or time-sensitive items and briefly explain why "
              "they matter.\n"
              "Be warm and encouraging, not robotic. Address the user directly with \"you\".\n"
              "Do NOT use bullet points or numbered lists. Write it as a natural, conversational "
              "paragraph.\n"
              "Keep it under 100 words.");
    const auto plan = prompts::get(prompts::PromptKey::BriefingGamePlanSystem, "en");
    // 77 characters is the whole first line, including its newline.
    EXPECT_EQ(plan.substr(0, 77),
              "You are Murna, a friendly productivity assistant who helps users prioritize.\n");
    EXPECT_NE(
        plan.find("\n}\n\nRules:\n- Every provided item MUST appear in exactly one category. ONLY "
                  "use IDs from the provided lists.\n"),
        std::string::npos);
    EXPECT_TRUE(
        plan.ends_with("\n- Return ONLY the JSON object, no markdown fences, no extra text."));
    const auto themes = prompts::get(prompts::PromptKey::BriefingThemesSystem, "en");
    EXPECT_NE(themes.find("    { \"theme\": \"short theme name (2-4 words)\", \"narrative\": \"1-2 "
                          "sentences about this cluster and what to focus on\", \"items\": [{ "
                          "\"id\": \"item-id\", \"summary\": \"concise 2-6 word task name\" }] }\n"
                          "  ]\n}\n\nRules:\n"),
              std::string::npos);
    EXPECT_TRUE(
        themes.ends_with("- Be encouraging, not robotic.\n- Return ONLY the JSON object, no "
                         "markdown fences, no extra text."));
}

TEST(BriefingReplies, FencesAndIdChecks) {
    const std::set<std::string> valid{"a", "b"};
    // A lower-case "json" fence and the spaces around it are removed. With "JSON" only the
    // backticks go, so the tag stays as text.
    EXPECT_EQ(strip_code_fences("  ```json\n{}\n```  "), "{}");
    EXPECT_EQ(strip_code_fences("```JSON\n{}\n```"), "JSON\n{}");
    // Unknown id "x" is dropped from do_now, and the valid items keep their reply order.
    auto plan = parse_mode_response(
        "game_plan",
        R"({"greeting":"Hi","do_now":[{"id":"x"},{"id":"b","reason":"r"},{"id":"a"}]})", valid);
    ASSERT_TRUE(plan);
    EXPECT_EQ(std::get<GamePlanAnalysis>(plan->analysis).do_now,
              (std::vector<GamePlanItem>{{"b", "", "r"}, {"a", "", ""}}));
    // A game plan whose only item has an unknown id still parses, just with empty lists. Themes
    // fail instead (429).
    EXPECT_TRUE(
        parse_mode_response("game_plan", R"({"greeting":"Hi","defer":[{"id":"x"}]})", valid));
    // An empty greeting is rejected before any clusters are looked at.
    EXPECT_EQ(parse_mode_response("Themes", R"({"greeting":"","clusters":[]})", valid).error(),
              "Empty greeting");
    EXPECT_EQ(parse_mode_response("themes",
                                  R"({"greeting":"Hi","clusters":[{"items":[{"id":"x"}]}]})", valid)
                  .error(),
              "No valid clusters after ID validation");
    // The upper-case tag survives stripping, so the JSON reader fails and its message follows the
    // "JSON parse error: " prefix.
    EXPECT_EQ(parse_mode_response("themes", "```JSON\n{}```", valid)
                  .error()
                  .rfind("JSON parse error: ", 0),
              0u);
    // A greeting of one space counts as non-empty. A cluster left with no valid ids is dropped
    // whole, and unknown ids inside a kept cluster are removed.
    auto themes = parse_mode_response(
        "themes",
        R"({"greeting":" ","clusters":[{"theme":"T","items":[{"id":"x"}]},{"theme":"U","narrative":"N","items":[{"id":"a"},{"id":"y"}]}]})",
        valid);
    ASSERT_TRUE(themes);
    EXPECT_EQ(std::get<ThemesAnalysis>(themes->analysis).clusters,
              (std::vector<ThemeCluster>{{"U", "N", {{"a", ""}}}}));
}

// The briefing bench: open items, the local engine answering by a script, a clock at noon.
struct BriefingBench : Bench {
    // Fixes the local zone. At the bench's 12:00 UTC it is 13:00 in Berlin, so the local date is
    // still 2026-03-05.
    testing::ScopedZone zone{"Europe/Berlin"};
    // The (system, user) prompt pairs the scripted model received, in call order.
    std::vector<std::pair<std::string, std::string>> calls() { return model->calls(); }
    // Seeds two open items: "a", high and overdue (due 2026-03-04), and "b", low with no due date.
    BriefingBench() {
        use_model("tessalune");
        exec(
            "INSERT INTO action_items (id, text, priority, due_date) VALUES "
            "('a', 'Prepare the budget', 'high', '2026-03-04'), ('b', 'Email the team', 'low', "
            "NULL)");
    }
    // Builds a context from the harness app and runs the structured briefing to completion.
    Result<std::optional<DailyBriefing>> generate(const std::string& mode) {
        return runtime::block_on(
            generate_structured_briefing(context_of(harness.app, pool()), mode));
    }
    // Adapts a script that returns plain strings to the model's Result-returning script, so
    // scripted calls never fail.
    void answer(std::function<std::string(const std::string&, const std::string&)> script) {
        model->set_script(
            [script](const std::string& system, const std::string& user) -> Result<std::string> {
                return script(system, user);
            });
    }
};

// The reply to the plain-text system prompt. Seeing it as the greeting shows that the fallback
// ran.
const std::string kLegacy = "You have a budget to prepare today, and it is overdue already.";

// Each case gives a mode, the reply to the structured prompt, the analysis type expected and the
// number of model calls. Two calls mean the structured reply was rejected and the plain-text
// prompt was asked with the same user prompt. Capitalised "Themes" becomes a game plan. An
// upper-case fence and a themes reply with only unknown ids both fall back.
TEST(BriefingGeneration, ModesFallbackAndNothingToDo) {
    const auto plan_prompt = prompts::get(prompts::PromptKey::BriefingGamePlanSystem, "en");
    const auto themes_prompt = prompts::get(prompts::PromptKey::BriefingThemesSystem, "en");
    const auto legacy_prompt = prompts::get(prompts::PromptKey::BriefingLegacySystem, "en");
    const struct {
        const char* name;
        std::string mode;
        std::string reply;          // to the structured prompt
        std::string analysis_type;  // empty: the fallback ran
        size_t calls;
    } cases[] = {
        {"game plan", "game_plan",
         R"({"greeting":"Morning!","do_now":[{"id":"a","summary":"Budget","reason":"Late"},{"id":"zz"}]})",
         "game_plan", 1},
        {"unknown mode is a game plan", "Themes", R"({"greeting":"Morning!","defer":[{"id":"q"}]})",
         "game_plan", 1},
        {"capitalised fence", "game_plan", "```JSON\n{\"greeting\":\"Hi\"}\n```", "", 2},
        {"themes", "themes",
         R"({"greeting":"Hi","clusters":[{"theme":"Money","narrative":"N","items":[{"id":"a"}]}]})",
         "themes", 1},
        {"themes with unknown ids", "themes",
         R"({"greeting":"Hi","clusters":[{"items":[{"id":"zz"}]}]})", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BriefingBench b;
        // The script answers the plain-text system prompt with kLegacy and every other prompt with
        // the case's reply.
        b.answer([&](const std::string& system, const std::string&) {
            return system == legacy_prompt ? kLegacy : c.reply;
        });
        auto made = b.generate(c.mode);
        ASSERT_TRUE(made) << made.error();
        ASSERT_TRUE(*made);
        const auto& briefing = **made;
        // Any mode other than exactly "themes" is stored as "game_plan".
        EXPECT_EQ(briefing.mode, c.mode == "themes" ? "themes" : "game_plan");
        EXPECT_EQ(briefing.sections.overdue_ids, std::vector<std::string>{"a"});
        EXPECT_TRUE(briefing.sections.top_priority_ids.empty());
        // generated_at is the bench clock in UTC, regardless of the local zone.
        EXPECT_EQ(briefing.generated_at, "2026-03-05T12:00:00+00:00");
        auto calls = b.calls();
        ASSERT_EQ(calls.size(), c.calls);
        EXPECT_EQ(calls[0].first, c.mode == "themes" ? themes_prompt : plan_prompt);
        // The user prompt lists only the two seeded items. "b" is in the undated section, and
        // there are no due-today or other sections.
        EXPECT_EQ(calls[0].second,
                  "OVERDUE (1):\n  id:a — Prepare the budget [HIGH] (due: 2026-03-04) (from: "
                  "standalone)\n\nNO DUE DATE — schedule candidates (1):\n  id:b — Email the team "
                  "[LOW] [NO DUE DATE] (from: standalone)");
        if (c.analysis_type.empty()) {
            EXPECT_FALSE(briefing.analysis);
            EXPECT_EQ(briefing.greeting, kLegacy);
            EXPECT_EQ(calls[1].first, legacy_prompt);
            EXPECT_EQ(calls[1].second, calls[0].second);
        } else {
            ASSERT_TRUE(briefing.analysis);
            EXPECT_EQ(to_json(briefing)["analysis"]["type"], c.analysis_type);
        }
    }
    // Checked on its own: the unknown id "zz" is dropped, and "a" keeps the summary and reason
    // from the reply.
    auto plan = [&] {
        BriefingBench b;
        b.answer([](const std::string&, const std::string&) {
            return std::string(
                R"({"greeting":"Hi","do_now":[{"id":"a","summary":"Budget","reason":"Late"},{"id":"zz"}]})");
        });
        return std::get<GamePlanAnalysis>(*(*b.generate("game_plan"))->analysis);
    }();
    EXPECT_EQ(plan.do_now, (std::vector<GamePlanItem>{{"a", "Budget", "Late"}}));
}

TEST(BriefingGeneration, NoBriefingWithoutItemsModelOrInStaleMode) {
    {
        BriefingBench b;
        // Mode "stale" yields no briefing before any model call.
        auto made = b.generate("stale");
        ASSERT_TRUE(made);
        EXPECT_FALSE(*made);
        b.exec("UPDATE action_items SET is_completed = 1");
        EXPECT_FALSE(*b.generate("game_plan"));
        b.exec("UPDATE action_items SET is_completed = 0");
        // Without a settings row no model is configured, so there is no briefing.
        b.exec("DELETE FROM settings");
        EXPECT_FALSE(*b.generate("game_plan"));
        // A cloud provider with an empty key also means no model.
        b.use_model("openai", "");
        EXPECT_FALSE(*b.generate("game_plan"));
        // None of the four cases above reached the model.
        EXPECT_TRUE(b.calls().empty());
    }
    {  // A failed first call is returned; no fallback follows.
        BriefingBench b;
        // Selects a cloud provider whose fake chat endpoint answers 429 with the body "quota".
        b.use_model("openai");
        b.reply("quota", 429);
        auto made = b.generate("game_plan");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "LLM API request failed: quota");
        // Only one request was sent, so the plain-text fallback never ran after the error.
        EXPECT_EQ(b.chat.requests().size(), 1u);
    }
}

// Translated briefings: the greeting and each text of the analysis go out one call each.
TEST(BriefingGeneration, TranslationWalksTheAnalysisTexts) {
    const auto plan_prompt = prompts::get(prompts::PromptKey::BriefingGamePlanSystem, "en");
    const auto themes_prompt = prompts::get(prompts::PromptKey::BriefingThemesSystem, "en");
    const std::string greeting = "Good morning, you have a busy day ahead of you.";
    const struct {
        std::string mode;
        std::string reply;
        size_t translations;
    } cases[] = {
        {"game_plan",
         R"({"greeting":")" + greeting +
             R"(","do_now":[{"id":"a","summary":"S1","reason":"R1"}],)"
             R"("schedule":[{"id":"b","summary":"S2","reason":"R2"}],"delegate":[{"id":"a","summary":"S3","reason":"R3"}],)"
             R"("defer":[{"id":"b","summary":"S4","reason":"R4"}]})",
         9},
        {"themes",
         R"({"greeting":")" + greeting +
             R"(","clusters":[{"theme":"T","narrative":"N","items":[{"id":"a","summary":"S"}]}]})",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        BriefingBench b;
        // Turning on the translation layer, together with the "de" language cache below, sends the
        // texts out for translation.
        b.exec(
            "INSERT INTO user_preferences (key, value) VALUES ('translation_layer_enabled', "
            "'true')");
        // Any call that is not a structured prompt is a translation, answered with "DE " plus its
        // text so translated fields can be recognised.
        b.answer([&](const std::string& system, const std::string& user) {
            if (system == plan_prompt || system == themes_prompt) return c.reply;
            return "DE " + user;
        });
        // The language is German only for this one call and is set back to English before any
        // assertion can stop the test.
        preferences::set_language_preference_cache("de");
        auto made = b.generate(c.mode);
        preferences::set_language_preference_cache("en");
        ASSERT_TRUE(made && *made);
        // The game plan makes 9 translation calls: the greeting plus summary and reason for each
        // of four items (1 + 4 × 2). Themes make 4: greeting, theme, narrative and one item
        // summary.
        EXPECT_EQ(b.calls().size(), 1 + c.translations);
        EXPECT_EQ((*made)->greeting, "DE " + greeting);
        auto out = to_json(**made);
        if (c.mode == "game_plan") {
            EXPECT_EQ(out["analysis"]["defer"][0]["reason"], "DE R4");
            EXPECT_EQ(out["analysis"]["schedule"][0]["summary"], "DE S2");
            // Ids are not translated.
            EXPECT_EQ(out["analysis"]["doNow"][0]["id"], "a");
        } else {
            EXPECT_EQ(out["analysis"]["clusters"][0]["narrative"], "DE N");
            EXPECT_EQ(out["analysis"]["clusters"][0]["items"][0]["summary"], "DE S");
        }
    }
}

TEST(BriefingText, LinesTagsAndTitles) {
    BriefingBench b;
    // Adds a third open item, "c", medium with no due date.
    b.exec("INSERT INTO action_items (id, text, priority) VALUES ('c', 'Book the room', 'medium')");
    b.answer([](const std::string&, const std::string&) { return std::string("Summary text"); });
    auto text = runtime::block_on(generate_briefing_text(context_of(b.harness.app, b.pool())));
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "Summary text");
    EXPECT_EQ(b.calls()[0].first, prompts::get(prompts::PromptKey::BriefingLegacySystem, "en"));
    // Lines come out a, c, b (high, medium, low) rather than in insertion order a, b, c. Medium
    // gets no tag, and items without a meeting read "Unknown meeting" here instead of
    // "standalone".
    EXPECT_EQ(
        b.calls()[0].second,
        "Here are the open action items:\n\n- Prepare the budget [HIGH PRIORITY] (from: Unknown "
        "meeting)\n- Book the room (from: Unknown meeting)\n- Email the team [LOW PRIORITY] "
        "(from: Unknown meeting)\n\nGenerate a brief morning summary.");
    // The plain-text command returns the summary even when given mode "themes".
    EXPECT_TRUE(b.ok("action_items_generate_briefing", {{"mode", "themes"}}) == "Summary text");
}

// The start-up briefing on the fake clock: the 5 s wait, then the checks in order.
struct StartupBench : BriefingBench {
    // Records both start-up events. Every model call gets a game-plan reply, so a stored themes
    // mode fails to parse and falls back.
    StartupBench() {
        harness.record("notification-stored");
        harness.record("daily-briefing-ready");
        answer([](const std::string&, const std::string&) {
            return std::string(
                R"({"greeting":"Morning!","do_now":[{"id":"a","summary":"S","reason":"R"}]})");
        });
    }
    // Spawns the start-up check and waits until it sleeps on the fake clock. It checks the task
    // has not finished, advances 5 s, then waits for it to end.
    void run() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // A coroutine lambda with no captures, taking all it needs as parameters. Parameters are
        // copied into the coroutine frame, while a temporary lambda's captures would be gone once
        // it suspends.
        runtime::spawn([](ipc::AppHandle app, database::Pool pool,
                          std::shared_ptr<std::atomic<bool>> finished) -> runtime::Task<void> {
            co_await check_and_trigger_briefing(app, pool);
            *finished = true;
        }(harness.app, pool(), done));
        ASSERT_TRUE(testing_support::eventually([&] { return clock->sleepers() == 1; }));
        EXPECT_FALSE(done->load());
        clock->advance(std::chrono::seconds(5));
        ASSERT_TRUE(testing_support::eventually([&] { return done->load(); }));
    }
    // The stored time of the last start-up briefing, empty when none was written.
    std::optional<std::string> last() {
        return database::repositories::UserPreferencesRepository::get(pool(),
                                                                      "action_items_last_briefing")
            .value();
    }
    // The first 50 stored notifications.
    std::vector<notifications::NotificationRecord> rows() {
        return notifications::NotificationRepository::get_all(pool(), 50, 0).value();
    }
};

// The check runs at 12:00:05 after the 5 s wait. 16:00:06 the day before is 71999 s earlier and is
// skipped, while 16:00:05 is exactly 72000 s (20 h) and briefs. A future time is skipped, and an
// unreadable time briefs. An active cloud route skips everything. A stored "stale" mode still
// briefs as a game plan.
TEST(StartupBriefing, CooldownRouteAndStoredMode) {
    const struct {
        const char* name;
        std::optional<std::string> last;
        std::optional<std::string> mode;
        bool cloud;
        bool briefed;
    } cases[] = {
        {"first launch", std::nullopt, std::nullopt, false, true},
        {"cloud route on", std::nullopt, std::nullopt, true, false},
        {"71999 s ago", "2026-03-04T16:00:06+00:00", std::nullopt, false, false},
        {"72000 s ago", "2026-03-04T16:00:05+00:00", std::nullopt, false, true},
        {"an hour in the future", "2026-03-05T13:00:00+00:00", std::nullopt, false, false},
        {"not a time", "", std::nullopt, false, true},
        {"stored stale", std::nullopt, "stale", false, true},
        {"stored themes", std::nullopt, "themes", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupBench b;
        const auto themes_prompt = prompts::get(prompts::PromptKey::BriefingThemesSystem, "en");
        if (c.last)
            b.exec(
                "INSERT INTO user_preferences (key, value) VALUES ('action_items_last_briefing', "
                "'" +
                *c.last + "')");
        if (c.mode)
            b.exec("INSERT INTO user_preferences (key, value) VALUES ('briefing_mode', '" +
                   *c.mode + "')");
        // The cloud route flag is global, so it is cleared again right after the run.
        local_ai::set_cloud_route_active(c.cloud);
        b.run();
        local_ai::set_cloud_route_active(false);
        // Skipped runs leave the stored time as it was and store, send and call nothing.
        if (!c.briefed) {
            EXPECT_EQ(b.last(), c.last);
            EXPECT_TRUE(b.rows().empty());
            EXPECT_TRUE(b.harness.recorded().empty());
            EXPECT_TRUE(b.calls().empty());
            continue;
        }
        // The stored time is the moment of the check, after the 5 s wait, not the clock's start.
        EXPECT_EQ(b.last(), "2026-03-05T12:00:05+00:00");
        ASSERT_EQ(b.calls().size(), c.mode == "themes" ? 2u : 1u);  // themes reply falls back
        EXPECT_EQ(b.calls()[0].first == themes_prompt, c.mode == "themes");
        auto rows = b.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].title, "Daily Briefing");
        EXPECT_EQ(rows[0].category, "briefing");
        EXPECT_EQ(rows[0].priority, "normal");
        EXPECT_FALSE(rows[0].is_read);
        // The stored notification opens the interface's restore route for the briefing.
        EXPECT_EQ(rows[0].action_url, "/action-items?briefing=restore");
        auto events = b.harness.recorded();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].first, "notification-stored");
        // The first event carries the unread count, 1 after this single row.
        EXPECT_EQ(events[0].second, (json{{"unread_count", 1}}));
        EXPECT_EQ(events[1].first, "daily-briefing-ready");
        // The notification's metadata is exactly the payload of the ready event, and its body is
        // the greeting.
        EXPECT_EQ(json::parse(*rows[0].metadata), events[1].second);
        EXPECT_EQ(events[1].second["greeting"], rows[0].body);
    }
}

TEST(StartupBriefing, NothingStoredWithoutABriefing) {
    StartupBench b;
    // With no model, no briefing is made, so nothing is stored and the last-briefing time stays
    // unset.
    b.exec("DELETE FROM settings");
    b.run();
    EXPECT_FALSE(b.last());
    EXPECT_TRUE(b.rows().empty());
    EXPECT_TRUE(b.harness.recorded().empty());
    // Since no time was stored, the second run is not held back by the cooldown. It finds no open
    // items and calls no model.
    b.exec("UPDATE action_items SET is_completed = 1");
    b.use_model("tessalune");
    b.run();
    EXPECT_TRUE(b.calls().empty());
}

TEST(BriefingCommands, DailyBriefingUsesTheArgumentOrTheStoredMode) {
    StartupBench b;
    // Without a mode argument or a stored mode, the command makes a game plan.
    auto made = b.ok("action_items_generate_daily_briefing");
    EXPECT_EQ(made["mode"], "game_plan");
    EXPECT_EQ(made["analysis"]["type"], "game_plan");
    // A "stale" argument gives null.
    EXPECT_TRUE(b.ok("action_items_generate_daily_briefing", {{"mode", "stale"}}).is_null());
    b.ok("action_items_set_briefing_mode", {{"mode", "stale"}});
    // A null argument falls back to the stored mode, now "stale", and also gives null.
    EXPECT_TRUE(b.ok("action_items_generate_daily_briefing", {{"mode", nullptr}}).is_null());
    // Only the first command reached the model. Commands store no notification and no
    // last-briefing time.
    EXPECT_EQ(b.calls().size(), 1u);
    EXPECT_TRUE(b.rows().empty());
    EXPECT_FALSE(b.last());
}

}  // namespace
}  // namespace action_items::briefing
