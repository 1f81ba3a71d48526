/*
 * Pins the exact user-prompt layout, the exact-match choice of system prompt, and the three
 * readings of a model reply, including replies that yield nothing.
 */
#include "transcript_cleaning/service.h"

#include <gtest/gtest.h>

#include "transcript_cleaning/prompts.h"

namespace transcript_cleaning {
namespace {

TEST(CleaningPrompts, UserPromptAndChoice) {
    // An empty prior context adds no block, and the dictionary block ends with a blank line before
    // the segments.
    EXPECT_EQ(prompts::build_user_prompt({{0, "hello world"}, {1, "cube and eddies"}},
                                         {"Kubernetes", "gRPC"}, std::string("")),
              "Custom dictionary (use these exact spellings when relevant):\n- Kubernetes\n- "
              "gRPC\n\nTranscript segments to clean:\n[0] hello world\n[1] cube and eddies\n");
    EXPECT_EQ(prompts::build_user_prompt({{3, "x"}}, {}, std::string("ctx")),
              "Prior context (for disambiguation):\nctx\n\nTranscript segments to clean:\n[3] x\n");
    EXPECT_EQ(prompts::system_prompt_for(std::string("ja")), prompts::kJapanesePrompt);
    // A regional code is not trimmed to its language, so "ja-JP" gets the general prompt.
    EXPECT_EQ(prompts::system_prompt_for(std::string("ja-JP")), prompts::kGeneralPrompt);
    EXPECT_EQ(prompts::system_prompt_for(std::string("en")), prompts::kEnglishPrompt);
    EXPECT_EQ(prompts::system_prompt_for(std::nullopt), prompts::kGeneralPrompt);
}

TEST(CleaningResponse, ThreeReadings) {
    struct Case {
        std::string reply;
        std::vector<std::pair<uint64_t, std::string>> expected;
    };
    // Covers an array wrapped in prose, an empty array, per-line objects among stray text with a
    // CRLF ending, "[n]" lines with and without quotes, and reversed brackets that none of the
    // readings accept.
    const Case cases[] = {
        {"Here you go: [{\"index\": 1, \"cleaned_text\": \"Fixed\"}] Hope it helps.",
         {{1, "Fixed"}}},
        {"[]", {}},
        {"{\"index\": 0, \"cleaned_text\": \"a\"}\nstray words\n  {\"index\": 2, \"cleaned_text\": "
         "\"b\"}\r\n",
         {{0, "a"}, {2, "b"}}},
        {"[0] \"Quoted sentence.\"\n[1] Plain sentence.",
         {{0, "Quoted sentence."}, {1, "Plain sentence."}}},
        {"] nothing here [", {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_cleaning_response(c.reply);
        std::vector<std::pair<uint64_t, std::string>> got;
        for (const auto& entry : parsed) got.emplace_back(entry.index, entry.cleaned_text);
        EXPECT_EQ(got, c.expected) << c.reply;
    }
}

}  // namespace
}  // namespace transcript_cleaning
