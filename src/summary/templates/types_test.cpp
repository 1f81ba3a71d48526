#include "summary/templates/types.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace summary::templates {
namespace {

TemplateSection section(std::string title, std::string format, std::optional<std::string> item = {},
                        std::optional<std::string> example = {}) {
    return {"s-" + title,      title,           "Write it.",
            std::move(format), std::move(item), std::move(example)};
}

TEST(TemplateValidate, FirstFailedRuleInOrder) {
    struct Case {
        Template value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"", "", {}}, "Template name cannot be empty"},
        {{"N", "", {}}, "Template description cannot be empty"},
        {{"N", "D", {}}, "Template must have at least one section"},
        {{"N", "D", {section("A", "Auto"), section("", "list")}},
         "Section 'A' has invalid format 'Auto'. Must be 'auto', 'prose', 'table', 'list', or "
         "'string'"},
        {{"N", "D", {section("A", "list"), section("", "list")}}, "Section 1 has empty title"},
        {{"N", "D", {{"x", "B", "", "prose", {}, {}}}}, "Section 'B' has empty instruction"},
        {{"N", "D", {section("A", "bullets")}},
         "Section 'A' has invalid format 'bullets'. Must be 'auto', 'prose', 'table', 'list', or "
         "'string'"},
        {{" ", " ", {section(" ", "string")}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.validate(), c.expected) << c.value.name;
}

TEST(TemplateReading, IdsKeysAndErrors) {
    const std::string text =
        R"({"name":"N","description":"D","extra":1,"sections":[)"
        R"({"title":"T","instruction":"I","format":"list","itemFormat":null},)"
        R"({"id":"keep","title":"U","instruction":"J","format":"table","exampleItemFormat":"E"}]})";
    auto first = validate_and_parse_template(text);
    auto second = validate_and_parse_template(text);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sections[0].id.size(), 36u);
    EXPECT_NE(first->sections[0].id, second->sections[0].id);
    EXPECT_EQ(first->sections[1].id, "keep");
    EXPECT_FALSE(first->sections[0].item_format);
    // Written compactly, keys in order, absent optionals left out.
    EXPECT_EQ(write_template(*first).substr(write_template(*first).find("\"sections\"")),
              R"("sections":[{"id":")" + first->sections[0].id +
                  R"(","title":"T","instruction":"I","format":"list"},)"
                  R"({"id":"keep","title":"U","instruction":"J","format":"table",)"
                  R"("exampleItemFormat":"E"}]})");

    const std::pair<std::string, std::string> failures[] = {
        {R"({"name":"N","sections":[]})",
         "Failed to parse template JSON: missing field `description`"},
        {R"({"name":"N","name":"M","description":"D","sections":[]})",
         "Failed to parse template JSON: duplicate field `name`"},
        {R"({"name":"N","description":"D","sections":[{"id":null,"title":"T","instruction":"I","format":"auto"}]})",
         "Failed to parse template JSON: "},
        {R"({"name":"N","description":"D","sections":[]} x)", "Failed to parse template JSON: "},
        {R"({"name":"N","description":"D","sections":[]})",
         "Template must have at least one section"},
    };
    for (const auto& [input, prefix] : failures) {
        auto parsed = validate_and_parse_template(input);
        ASSERT_FALSE(parsed) << input;
        EXPECT_TRUE(parsed.error().starts_with(prefix)) << parsed.error();
    }
}

TEST(TemplatePrompts, SkeletonAndInstructions) {
    Template user{"N", "D", {section("Action Items", "table")}};
    EXPECT_EQ(user.to_markdown_structure(false),
              "# <Add Title here>\n\n## Action Items\n<!-- Write as a Markdown table. -->\n\n");
    Template odd{"N", "D", {section("A", "weird"), section("B", "string")}};
    EXPECT_EQ(odd.to_markdown_structure(true), "# <Add Title here>\n\n**A**\n\n**B**\n\n");
    EXPECT_NE(
        odd.to_markdown_structure(false).find("<!-- Choose the best format for this content. -->"),
        std::string::npos);

    Template both{
        "N",
        "D",
        {section("T", "table", "| A |\n| --- |", "| B |"), section("L", "list", {}, "| B |")}};
    auto user_text = both.to_section_instructions(false);
    EXPECT_TRUE(user_text.starts_with(
        "**SECTIONS:**\n- **Title (`# ...`):** Create a concise, descriptive title from the "
        "transcript.\n- **IMPORTANT:** Use the exact section headings"));
    EXPECT_NE(
        user_text.find("  - Items in this section should follow the format: `| A |\n| --- |`.\n"),
        std::string::npos);
    // Only the second section falls back to its example pattern.
    const std::string example_line =
        "  - Items in this section should follow the format: `| B |`.\n";
    auto at = user_text.find(example_line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, user_text.find("'L'"));
    EXPECT_EQ(user_text.find(example_line, at + 1), std::string::npos);
    EXPECT_EQ(both.to_section_instructions(true).find("IMPORTANT"), std::string::npos);
    EXPECT_NE(odd.to_section_instructions(true).find(
                  "- **'A':** Write it. Format appropriately based on the section instructions "
                  "without adding or inferring details.\n"),
              std::string::npos);
}

}  // namespace
}  // namespace summary::templates
