/*
 * Tests the prompt cache only through its public functions: sets pushed with
 * update_cache_from_json, files named with set_cache_file_path, and reads through get. Each test
 * starts and ends with reset_for_tests because both cells are process-wide and would otherwise
 * carry over between tests. Each test works in its own temporary folder named by process id and
 * test name. set_with builds a valid version-2 set with varying rag_system texts, and logged
 * captures standard output so log lines can be checked.
 */
#include "prompts/prompt_cache.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace {

using prompts::PromptKey;

// Copies the built-in view into a std::string so it compares directly with get's result.
std::string builtin(PromptKey key) {
    return std::string(prompts::builtin_text(key));
}

// The extra not_a_key entry shows that names outside the key table are accepted by the reader. The
// default version of 2 matches kCacheVersion.
nlohmann::json set_with(nlohmann::json rag_system, int version = 2) {
    return {{"cacheVersion", version},
            {"latestVersion", "3.1"},
            {"fetchedAt", "2026-01-02T03:04:05.000Z"},
            {"latestUpdatedAt", "2026-01-01T00:00:00.000Z"},
            {"prompts", {{"rag_system", std::move(rag_system)}, {"not_a_key", {{"en", "x"}}}}}};
}

class PromptCacheTest : public ::testing::Test {
protected:
    // Resetting first guards against state left by a test that stopped early.
    void SetUp() override {
        prompts::reset_for_tests();
        m_folder = std::filesystem::temp_directory_path() /
                   ("prompt-cache-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
        m_file = m_folder / "prompts-cache.json";
    }
    void TearDown() override {
        prompts::reset_for_tests();
        std::filesystem::remove_all(m_folder);
    }
    // The path is set after the file is written, so the first lookup reads the complete text.
    void write_file(const std::string& text) {
        std::ofstream(m_file, std::ios::binary) << text;
        prompts::set_cache_file_path(m_file);
    }
    // The log lines written while `action` runs.
    template <class F>
    std::string logged(F action) {
        ::testing::internal::CaptureStdout();
        // The log checks rely on log lines going to standard output; fflush pushes buffered lines
        // out before the capture ends.
        action();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

// Without a path nothing is ever loaded, so every key is built-in and there is no version.
TEST_F(PromptCacheTest, WithoutPathEveryKeyIsBuiltIn) {
    for (auto key : prompts::all_keys()) EXPECT_EQ(prompts::get(key, "en"), builtin(key));
    EXPECT_EQ(prompts::get_cache_version(), std::nullopt);
}

// Each case replaces the whole set. The ChunkSystem check confirms that a key missing from the set
// keeps its built-in text.
TEST_F(PromptCacheTest, OverrideLookupByLanguage) {
    struct Case {
        const char* name;
        nlohmann::json texts;
        const char* language;
        std::string expected;
    } cases[] = {
        {"spaces only", {{"en", "   "}}, "en", builtin(PromptKey::RagSystem)},
        {"ideographic space", {{"en", "\u3000\u3000"}}, "en", builtin(PromptKey::RagSystem)},
        {"no-break space and line feed", {{"en", "\u00a0\n"}}, "en", builtin(PromptKey::RagSystem)},
        {"empty text", {{"en", ""}}, "en", builtin(PromptKey::RagSystem)},
        {"own language", {{"de", "A"}, {"en", "B"}}, "de", "A"},
        {"falls back to en", {{"de", "A"}, {"en", "B"}}, "fr", "B"},
        {"language case matters", {{"de", "A"}, {"en", "B"}}, "DE", "B"},
        {"blank own language", {{"de", " \t"}, {"en", "B"}}, "de", "B"},
        {"only another language", {{"de", "A"}}, "en", builtin(PromptKey::RagSystem)},
        {"empty map", nlohmann::json::object(), "en", builtin(PromptKey::RagSystem)},
        {"kept unchanged, not trimmed", {{"en", "  keep me \n"}}, "en", "  keep me \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each push replaces the previous case's set, so no case sees another case's texts.
        ASSERT_TRUE(prompts::update_cache_from_json(set_with(c.texts).dump()));
        EXPECT_EQ(prompts::get(PromptKey::RagSystem, c.language), c.expected);
        EXPECT_EQ(prompts::get(PromptKey::ChunkSystem, c.language),
                  builtin(PromptKey::ChunkSystem));
    }
    // "3.1" is the latestVersion that set_with writes.
    EXPECT_EQ(prompts::get_cache_version(), "3.1");
}

// Each bad text must fail and leave the set pushed first in place. The wrapped form fails because
// the push path reads only top-level members, and a numeric latestVersion fails on type. Errors
// are matched by prefix because the parser's and reader's messages are not fixed here.
TEST_F(PromptCacheTest, SaveRefusesBadSetsAndKeepsTheLoadedOne) {
    ASSERT_TRUE(prompts::update_cache_from_json(set_with({{"en", "kept"}}).dump()));
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {nlohmann::json{{"cachedPrompts", set_with({{"en", "x"}})}}.dump(),
         "Failed to parse prompts JSON: missing field `cacheVersion`"},
        {set_with({{"en", "x"}}, 3).dump(), "Unsupported prompts cache version: got 3, expected 2"},
        {"{not json", "Failed to parse prompts JSON: "},
        {[] {
             auto set = set_with({{"en", "x"}});
             set["latestVersion"] = 4;
             return set.dump();
         }(),
         "Failed to parse prompts JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto saved = prompts::update_cache_from_json(c.json);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().starts_with(c.error)) << saved.error();
        EXPECT_EQ(prompts::get(PromptKey::RagSystem, "en"), "kept");
    }
}

// clear_cache before each case keeps the previous case's set from answering the lookup. Two rounds
// show the two outcomes: a failing form warns again on the second lookup because nothing was kept,
// and a loaded form must not log another load.
TEST_F(PromptCacheTest, FileForms) {
    struct Case {
        const char* name;
        std::string file;
        std::string expected;
        std::string warning;  // repeated at every lookup while nothing loads
    } cases[] = {
        {"wrapped", nlohmann::json{{"cachedPrompts", set_with({{"en", "F"}})}}.dump(), "F", ""},
        {"bare", set_with({{"en", "G"}}).dump(), "G", ""},
        {"old version", nlohmann::json{{"cachedPrompts", set_with({{"en", "F"}}, 1)}}.dump(),
         builtin(PromptKey::RagSystem),
         "[Prompts] Cache file has version 1, expected 2 — discarding"},
        {"wrapped without fetchedAt",
         [] {
             auto set = set_with({{"en", "F"}});
             set.erase("fetchedAt");
             return nlohmann::json{{"cachedPrompts", set}}.dump();
         }(),
         builtin(PromptKey::RagSystem),
         "[Prompts] Failed to parse cached prompts: missing field `fetchedAt`"},
        {"not json", "{{{", builtin(PromptKey::RagSystem),
         "[Prompts] Failed to parse cache file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts::clear_cache();
        write_file(c.file);
        for (int round = 0; round < 2; ++round) {
            std::string text;
            auto log = logged([&] { text = prompts::get(PromptKey::RagSystem, "en"); });
            EXPECT_EQ(text, c.expected);
            if (!c.warning.empty()) {
                EXPECT_NE(log.find(c.warning), std::string::npos) << log;
                // A wrapped set that fails never falls through to the whole-file reading.
                if (c.warning.find("cached prompts") != std::string::npos) {
                    EXPECT_EQ(log.find("Failed to parse cache file"), std::string::npos) << log;
                }
            } else if (round == 1) {
                EXPECT_EQ(log.find("[Prompts] Loaded"), std::string::npos) << "loaded once";
            }
        }
    }
}

TEST_F(PromptCacheTest, MissingFileLogsAtEveryLookup) {
    // The file is never created, so every lookup takes the missing-file branch.
    prompts::set_cache_file_path(m_folder / "absent.json");
    for (int round = 0; round < 2; ++round) {
        auto log = logged([] { (void)prompts::get(PromptKey::ChunkSystem, "en"); });
        EXPECT_NE(log.find("[Prompts] Cache file does not exist, using built-in prompts"),
                  std::string::npos);
    }
    EXPECT_EQ(prompts::get_cache_version(), std::nullopt);
}

// The pushed set fills the cell, so ensure_cache_loaded never reads the file; after clear_cache
// the next lookup loads the file.
TEST_F(PromptCacheTest, SavedSetWinsUntilClearedThenFileAgain) {
    write_file(set_with({{"en", "from file"}}).dump());
    ASSERT_TRUE(prompts::update_cache_from_json(set_with({{"en", "pushed"}}).dump()));
    EXPECT_EQ(prompts::get(PromptKey::RagSystem, "en"), "pushed");
    prompts::clear_cache();
    EXPECT_EQ(prompts::get(PromptKey::RagSystem, "en"), "from file");
}

TEST_F(PromptCacheTest, FormatInstructionIsExactMatch) {
    EXPECT_EQ(prompts::get_format_instruction("table", "en"), builtin(PromptKey::FormatTable));
    EXPECT_EQ(prompts::get_format_instruction("string", "en"), builtin(PromptKey::FormatString));
    const std::string fixed =
        "Format appropriately based on the section instructions without adding or inferring "
        "details.";
    // Case matters, and an empty format also gets the fixed sentence.
    EXPECT_EQ(prompts::get_format_instruction("Table", "en"), fixed);
    EXPECT_EQ(prompts::get_format_instruction("", "en"), fixed);
}

TEST_F(PromptCacheTest, FinalSystemPromptFillsBothMarksInOrder) {
    // With both inputs empty, the checked fragment shows that the two fills leave the template's
    // surrounding newlines unchanged.
    auto empty = prompts::get_final_system_prompt("", "", "en");
    EXPECT_NE(empty.find("9. Output ONLY the completed Markdown template.\n\n\n\n<template>\n\n"
                         "</template>\n"),
              std::string::npos);
    auto nested = prompts::get_final_system_prompt("See {{template_markdown}} twice", "# T", "en");
    EXPECT_NE(nested.find("See # T twice\n\n<template>\n# T\n</template>\n"), std::string::npos);
    // No "{{" remains, so the marker brought in by the instructions was filled as well.
    EXPECT_EQ(nested.find("{{"), std::string::npos);
}

}  // namespace
