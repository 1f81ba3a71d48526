#include "summary/processor_text.h"

#include <gtest/gtest.h>

namespace summary::processor {
namespace {

using Chunks = std::vector<std::string>;

TEST(ChunkText, Table) {
    struct Case {
        std::string text;
        size_t size, overlap;
        Chunks expected;
    };
    const Case cases[] = {
        {"", 4, 0, {}},
        {"abc", 0, 0, {}},
        {"abcd", 1, 0, {"abcd"}},
        {"aaaa bbbbb", 1, 0, {"aaaa", " bbb", "bb"}},
        {"one two three four five", 2, 1, {"one two", "two", "three", "e four", "ur five"}},
        // The step is one character once the overlap reaches the window: N - W + 1 chunks.
        {"abcdef", 1, 1, {"abcd", "bcde", "cdef"}},
        // Windows count code points, not bytes.
        {"会議会議会議", 1, 0, {"会議会議", "会議"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chunk_text(c.text, c.size, c.overlap), c.expected) << c.text;
}

TEST(ChunkText, NoCharacterLostWhenACutFallsShort) {
    // The space after "a" is the window's only white space; the unspaced run after it used to
    // fall between chunks.
    const std::string text = "a 会議会議会議会議会議";
    auto chunks = chunk_text(text, 2, 0);  // W = 8
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front(), "a");
    std::string joined;
    for (const auto& chunk : chunks) joined += chunk;
    EXPECT_EQ(joined, text);
    for (const auto& chunk : chunks) EXPECT_LE(chunk.size(), 8u * 3u);
}

TEST(CleanMarkdown, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"<think>a</think>b<thinking>c</thinking>", "b"},
        {"<think>open only", "<think>open only"},
        {"<think>a<think>b</think>c</think>d", "c</think>d"},
        {"<think>\nmulti\nline</thinking> x ", "x"},
        {"```markdown\n# T\n```", "# T"},
        {"```\n```", ""},
        {"```\n ```markdown\nx\n``` \n```", "```markdown\nx\n```"},
        {"```json\n{}\n```", "```json\n{}\n```"},
        {"```markdown \n# T\n```", "```markdown \n# T\n```"},
        {"```markdown\r\n# T\n```", "```markdown\r\n# T\n```"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_llm_markdown_output(in), out) << in;
}

TEST(MeetingName, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"# **AI-Generated Title:** [Weekly] Sync\nbody", "Weekly Sync"},
        {"intro\r\n# Title: Roadmap\r\n", "Roadmap"},
        {"# Title:Title: X", "X"},
        {"# Title: Title: X", "Title: X"},
        {"# # Notes", "Notes"},
        {"## Notes\n ## Notes\n #x", std::nullopt},
        {"# \n# Later", ""},
        {"#Tight\n# C# and #42", "C# and #42"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(extract_meeting_name_from_markdown(in), out) << in;
}

TEST(StripTitle, CutsThroughTheTitleLineOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"# Sync\n## Summary\nC# and #42", "## Summary\nC# and #42"},
        {"lead in\n# Sync\nbody", "body"},
        {"No heading, C# code and #42", "No heading, C# code and #42"},
        {"## Only\nbody", "## Only\nbody"},
        {"# Only", ""},
        {"# T\n\n  body \n", "body \n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_title_heading(in), out) << in;
}

}  // namespace
}  // namespace summary::processor
