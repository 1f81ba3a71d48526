#include "api/blocknote_markdown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(BlocknoteToMarkdown, BlockTable) {
    struct Case {
        const char* document;
        const char* expected;
    } cases[] = {
        {"[]", ""},
        {"{}", ""},
        {"null", ""},
        {"3", ""},
        {R"([{"type":"paragraph","content":"Hello"}])", "Hello"},
        {R"([{"type":"heading","props":{"level":2},"content":[{"type":"text","text":"Plan","styles":{"bold":true}},{"type":"text","text":" for Q3"}]}])",
         "## Plan for Q3"},
        {R"([{"type":"heading","content":"Top"}])", "# Top"},
        {R"([{"type":"heading","props":{"level":2},"content":[]},{"type":"paragraph","content":"x"}])",
         "\nx"},
        {R"([{"type":"checkListItem","props":{"checked":true},"content":"Send deck"}])",
         "- [x] Send deck"},
        {R"([{"type":"checkListItem","content":"Send deck"}])", "- [ ] Send deck"},
        {R"([{"type":"numberedListItem","content":"a"},{"type":"numberedListItem","content":"b"},{"type":"numberedListItem","content":"c"}])",
         "1. a\n1. b\n1. c"},
        {R"([{"type":"codeBlock","props":{"language":"sql"},"content":"select 1"}])",
         "```sql\nselect 1\n```"},
        {R"([{"type":"codeBlock","content":"x"}])", "```\nx\n```"},
        {R"([{"type":"paragraph","content":[{"type":"link","href":"https://e.x","content":[{"type":"text","text":"plan"}]}]}])",
         "plan"},
        {R"([{"type":"bulletListItem","content":"parent","children":[{"type":"bulletListItem","content":"kid"}]}])",
         "- parent"},
        {R"([{"type":"table","content":{"type":"tableContent","rows":[]}}])", ""},
        {R"([{"type":"quote","content":"Wise words"},{"type":"quote","content":""}])",
         "Wise words"},
        {R"([{"type":"paragraph","content":"a"},{"type":"paragraph","content":[]},{"type":"paragraph","content":"b"}])",
         "a\n\nb"},
        {R"([{"content":"untyped"},{"type":7,"content":"x"},{"type":"paragraph","content":["plain ",{"type":"mention"}]}])",
         "plain "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(api::blocknote_to_markdown(nlohmann::json::parse(c.document)), c.expected);
    }
}

}  // namespace
