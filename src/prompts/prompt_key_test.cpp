#include "prompts/prompt_key.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        static const char hex[] = "0123456789abcdef";
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::set<std::string> placeholders(std::string_view text) {
    std::set<std::string> found;
    for (size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at + 2)) {
        auto end = text.find("}}", at);
        if (end == std::string_view::npos) break;
        found.emplace(text.substr(at, end + 2 - at));
    }
    return found;
}

// Each text's length and digest pin it byte for byte; the marks are those the callers fill
// (translate_markdown also names three as examples in its prose).
TEST(PromptKey, BuiltInTextsInOrderAndPinned) {
    struct Case {
        std::string name;
        size_t bytes;
        std::string sha256;
        std::set<std::string> marks;
    } cases[] = {
        {"chunk_system",
         144,
         "60605c93ac409a7fc3497d5d4a24dd79274e31dfac0022f3d7f8b2ca9ae0fd8d",
         {}},
        {"chunk_user_template",
         247,
         "5965eed5b8a66495ce1542c3efc1aa88c5b0530a5f18b6c2cde329ea69dfa8c3",
         {"{{transcript_chunk}}"}},
        {"combine_system",
         108,
         "215d10a4a4d82d85befca8eaff233ec6b5b9e0721011fc7fd27e60e0b101ca36",
         {}},
        {"combine_user_template",
         184,
         "7327009d40db68e7e739435766077ab896b8cf508046cc82dad34d2a355e046f",
         {"{{summaries}}"}},
        {"final_system_template",
         1063,
         "f9d9223bde20acc2e93ef8ef6526f0b06df254ea33451c51387d419cb4ef108b",
         {"{{section_instructions}}", "{{template_markdown}}"}},
        {"format_auto",
         230,
         "b98133ab79a9012a8cbc30a8967f1eca427e203b28e1d8bdc39b92661651cd27",
         {}},
        {"format_prose",
         123,
         "4bba203741faef377b2b662d8dd9a0909dc677718546f70716acd1cfbac49edd",
         {}},
        {"format_list",
         114,
         "05e723330f57c2f528d57ef1f42cfb3ac211a5c7d22feb521c1eec0f951ce13a",
         {}},
        {"format_table",
         121,
         "8ef547e0bf6b2a5e7cc19a860609f4632d16be20d158e5c968702e3d86de3ae1",
         {}},
        {"format_string",
         68,
         "2ff3b1f916d09392f749065fa89b26a4de1a7e97541d07649b9fea7f788f0928",
         {}},
        {"rag_system",
         1490,
         "d2ebaca19486c0e5ab8f8e50e956c6245db48975e1fb2d0fd33d668fc62e2cad",
         {}},
        {"action_items_system",
         1264,
         "866fba558d97dda3ae3154676280faa2453b5fbbc89fe4584ee72826b6521ec3",
         {}},
        {"action_items_scan_system",
         1637,
         "13ac99b458755b928e9c5448ce571a5795ce1744a2ea2cc4b00656a6e1a03f09",
         {}},
        {"briefing_game_plan_system",
         1491,
         "63b471cd7f689fb2971981175790809249055a02bde547c24b3947a78156f3d3",
         {}},
        {"briefing_themes_system",
         1092,
         "99f65ebbb2bf1496b69a87d87a6584a74897633cc3eeefb6ba2d309607fa5097",
         {}},
        {"briefing_legacy_system",
         455,
         "ed6b671f1836e0d7512e22f14491364de07b6a861849c5efba45a0efd93c0b57",
         {}},
        {"ask_murna_notes_rewrite",
         185,
         "18320bf52b665ebe321c7daeb35312317b553bbba8d2ec3900dbe672be9da387",
         {}},
        {"ask_murna_notes_edit",
         457,
         "1603da56757e27c6db32bcd469b16f5872a7bf5db331a6b3153ba0cbf9d75c1e",
         {}},
        {"ask_murna_task_completion",
         389,
         "e6aeec8454220820d5f998b564ad475edccdee3d48b6d4769a25f26860e37b67",
         {}},
        {"translate_markdown",
         2460,
         "ad13ad53bfa0667f195a6c9344e163dcc36d74dd62eb8a320d43e7a3e98109af",
         {"{{content}}", "{{placeholder}}", "{{section_instructions}}", "{{target_language}}",
          "{{template_markdown}}"}},
        {"translate_chat",
         947,
         "d7440a44feb202af2511826ab8908b0ddbeebaeda94e435ad2f4672278fc043c",
         {"{{target_language}}"}},
    };
    ASSERT_EQ(std::size(cases), prompts::kPromptKeyCount);
    for (size_t i = 0; i < prompts::kPromptKeyCount; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto key = prompts::all_keys()[i];
        EXPECT_EQ(static_cast<size_t>(key), i);
        EXPECT_EQ(prompts::key_name(key), c.name);
        EXPECT_EQ(prompts::parse_key(c.name), key);
        auto text = prompts::builtin_text(key);
        EXPECT_EQ(text.size(), c.bytes);
        EXPECT_EQ(sha256_hex(text), c.sha256);
        EXPECT_EQ(placeholders(text), c.marks);
    }
}

TEST(PromptKey, TextsThatEndWithALineFeed) {
    using prompts::PromptKey;
    for (auto key : prompts::all_keys()) {
        SCOPED_TRACE(std::string(prompts::key_name(key)));
        const bool expected = key == PromptKey::FinalSystemTemplate ||
                              key == PromptKey::TranslateMarkdown ||
                              key == PromptKey::TranslateChat;
        EXPECT_EQ(prompts::builtin_text(key).ends_with('\n'), expected);
    }
    EXPECT_NE(prompts::builtin_text(PromptKey::TranslateMarkdown)
                  .find("- `[Click here](https://example.com/docs)` → `[Haz clic aquí]"
                        "(https://example.com/docs)` (translate visible link text; preserve URL "
                        "exactly)\n- `- Decision: ship today`"),
              std::string_view::npos);
}

TEST(PromptKey, ParseKeyIsExact) {
    for (const char* name : {"", "RAG_SYSTEM", "rag_system ", "murnavel_rag_system", "persona"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(prompts::parse_key(name));
    }
}

}  // namespace
