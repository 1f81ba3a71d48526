/*
 * Runs the translation layer against the Bench fixture's scripted model, which records each call's
 * system and user texts. The tests check that the prompt names the language, that broken structure
 * or an unsupported code returns the input, the 30-byte chat threshold, and each JSON path shape,
 * including failures partway through a path.
 */
#include "translation/layer.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "summary/service_test_support.h"

namespace translation {
namespace {

using summary::testing::Bench;

// Each test builds its own fixture; client() points a ModelClient at the bench's engine, and the
// settings give a provider and two empty strings.
struct Layer : Bench {
    Layer() { local_ai::set_cloud_route_active(false); }
    summary::ModelClient client() {
        summary::ModelClient out;
        out.engine = engine.get();
        return out;
    }
    const summary::ModelSettings settings{summary::llm_client::LLMProvider::TessaluneLLM, "", ""};
};

TEST(TranslationLayer, MarkdownNamesTheLanguageAndKeepsTheStructure) {
    Layer layer;
    // Replies to "# Drop" lose the heading; every other reply is wrapped in a markdown fence with
    // a suffix added, so cleaning and the structure check are both exercised.
    layer.model->set_script([](const std::string&, const std::string& user) -> Result<std::string> {
        if (user.starts_with("# Drop")) return std::string("Drop me");
        return "```markdown\n" + user + " (übersetzt)\n```";
    });
    auto translated = runtime::block_on(translate_markdown_to(
        layer.client(), layer.settings, "# Title\n<b>x</b> {name}", "zh-Hant"));
    ASSERT_TRUE(translated) << translated.error();
    // The fence is gone, and the heading, the tag and the placeholder survive, so the translation
    // is accepted.
    EXPECT_EQ(*translated, "# Title\n<b>x</b> {name} (übersetzt)");
    // The first element of a recorded call is the system prompt, which holds the full name
    // substituted for "zh-Hant".
    EXPECT_NE(layer.model->calls()[0].first.find("Traditional Chinese"), std::string::npos);

    auto dropped = runtime::block_on(
        translate_markdown_to(layer.client(), layer.settings, "# Drop\nbody", "de"));
    EXPECT_EQ(*dropped, "# Drop\nbody");
    auto unsupported =
        runtime::block_on(translate_markdown_to(layer.client(), layer.settings, "# A", "sv"));
    EXPECT_EQ(*unsupported, "# A");
    // Only two calls: the unsupported "sv" request returns before reaching the model.
    EXPECT_EQ(layer.model->calls().size(), 2u);
}

TEST(TranslationLayer, ChatRepliesUnderThirtyBytesStay) {
    Layer layer;
    layer.model->set_script([](const std::string&, const std::string&) -> Result<std::string> {
        return std::string("T");
    });
    EXPECT_EQ(*runtime::block_on(
                  translate_chat_to(layer.client(), layer.settings, std::string(29, 'a'), "de")),
              std::string(29, 'a'));
    EXPECT_EQ(*runtime::block_on(
                  translate_chat_to(layer.client(), layer.settings, std::string(30, 'a'), "de")),
              "T");
}

// "boom" makes the model fail, so the test covers both a string-array failure and a field failure
// partway through an array.
TEST(TranslationLayer, JsonPathsAndFailures) {
    Layer layer;
    layer.model->set_script([](const std::string&, const std::string& user) -> Result<std::string> {
        if (user == "boom") return error(std::string("model broke"));
        return "DE:" + user;
    });
    auto value = nlohmann::json::parse(R"({
        "topic": "t", "blank": "  ",
        "list": ["a", 1, "b"],
        "failing": ["x", "boom", "y"],
        "items": [{"term": "c"}, {"term": 2}, "loose", {"term": "boom"}, {"term": "d"}],
        "clusters": [{"items": [{"summary": "s"}]}]
    })");
    // "list[0]" and "a.b" are unsupported shapes, and "[].text" needs an array root; all three
    // leave the value alone without stopping the walk.
    auto out = runtime::block_on(
        translate_json_values(layer.client(), layer.settings, value,
                              {"topic", "blank", "list[]", "failing[]", "items[].term",
                               "clusters[].items[].summary", "list[0]", "a.b", "[].text"},
                              "de"));
    EXPECT_EQ(out["topic"], "DE:t");
    EXPECT_EQ(out["blank"], "  ");  // blank values are not sent
    EXPECT_EQ(out["list"], nlohmann::json::parse(R"(["DE:a", 1, "DE:b"])"));
    // "x" was translated before "boom" failed, but the write-back happens only after every string
    // succeeds, so nothing changes.
    EXPECT_EQ(out["failing"], nlohmann::json::parse(R"(["x", "boom", "y"])"));
    // The number and the loose string are skipped, the walk stops at "boom", and "d" is never
    // sent.
    EXPECT_EQ(out["items"],
              nlohmann::json::parse(
                  R"([{"term": "DE:c"}, {"term": 2}, "loose", {"term": "boom"}, {"term": "d"}])"));
    EXPECT_EQ(out["clusters"][0]["items"][0]["summary"], "DE:s");
}

}  // namespace
}  // namespace translation
