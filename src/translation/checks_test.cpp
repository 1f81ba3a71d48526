/*
 * Tests the pure translation checks against fixed inputs: language-code matching and name lookup,
 * language detection, the structural comparison of translated markdown, placeholder counting, the
 * clarification labels and the JSON string filter. Each expectation pins one edge of the rule its
 * header states, so a change to a check shows up here as a changed count or label.
 */
#include "translation/checks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace translation {
namespace {

TEST(TranslationChecks, LanguagesAndNames) {
    // "é" is two UTF-8 bytes, so it has the two-byte prefix that "e" and "" lack.
    const std::tuple<std::string, std::string, bool> matches[] = {
        {"zh-Hant", "zh", true}, {"EN", "en", true},  {"EN", "en-GB", true}, {"e", "e", false},
        {"", "en", false},       {"de", "en", false}, {"é", "é", true},      {"aé", "aé", false},
    };
    for (const auto& [a, b, expected] : matches)
        EXPECT_EQ(languages_match(a, b), expected) << a << " " << b;
    EXPECT_EQ(murnavel_code_to_full_name("zh-Hans"), "Simplified Chinese");
    EXPECT_EQ(murnavel_code_to_full_name("zh"), "Chinese");
    // Unlike languages_match, the name lookup is exact, so upper case or an unlisted region gives
    // no name.
    EXPECT_EQ(murnavel_code_to_full_name("EN"), std::nullopt);
    EXPECT_EQ(murnavel_code_to_full_name("pt-BR"), std::nullopt);
}

TEST(TranslationChecks, DetectMajorityLanguage) {
    // Empty text yields no language.
    EXPECT_EQ(detect_majority_lang(""), std::nullopt);
    EXPECT_EQ(detect_majority_lang(
                  "Le conseil municipal s'est réuni hier soir pour discuter du budget de l'année "
                  "prochaine. Les élus ont longuement débattu de la rénovation de l'école et de "
                  "la construction d'une nouvelle bibliothèque au centre de la ville."),
              "fr");
    // Dutch is detected, but is not one of the languages the interface speaks.
    EXPECT_EQ(detect_majority_lang(
                  "De gemeenteraad is gisteravond bijeengekomen om de begroting voor volgend jaar "
                  "te bespreken. De raadsleden hebben lang gediscussieerd over de renovatie van "
                  "de school en de bouw van een nieuwe bibliotheek in het centrum van de stad."),
              std::nullopt);
}

TEST(TranslationChecks, StructuralDiffAndPlaceholders) {
    // Headings are compared before code fences, so the missing "##" heading is reported even
    // though the fences differ as well.
    EXPECT_EQ(structural_diff("# A\n## B\n```x```", "# A\nB\n"), "heading lines 2 -> 1");
    // The expected equality means the indented "# x" and "#hashtag" are counted as headings, just
    // like the two translated ones.
    EXPECT_EQ(structural_diff("  # x\n#hashtag", "# a\n# b"), std::nullopt);
    // Four backticks hold one run of three, so they count as one fence; six backticks below count
    // as two.
    EXPECT_EQ(structural_diff("````", "```"), std::nullopt);
    EXPECT_EQ(structural_diff("``````", "```"), "code fences 2 -> 1");
    // "< b" with a space is not a tag; "<br>" and "</p>" are, so the count is 2 -> 1.
    EXPECT_EQ(structural_diff("a < b <br> </p>", "a < b <br>"), "xml tags 2 -> 1");
    EXPECT_EQ(structural_diff("{name}", "name"), "placeholders 1 -> 0");
    // Empty braces, spaces, "-" and non-ASCII bytes stop a match; in "{a{b}" only "{b}" counts,
    // and doubled braces count once.
    const std::pair<std::string, size_t> counts[] = {
        {"{name} and {id_2}", 2},   {"{}", 0},    {"{ name }", 0}, {"{a-b}", 0},
        {"{{target_language}}", 1}, {"{a{b}", 1}, {"{é}", 0},
    };
    for (const auto& [text, n] : counts) EXPECT_EQ(count_placeholders(text), n) << text;
}

TEST(TranslationChecks, LabelsAndStringFilter) {
    // "zh" has no German-style entry here, so its label falls back to English; an unknown intent
    // gives an empty label.
    EXPECT_EQ(clarify_label("de", "task"), "E-Mail oder Aufgabe entwerfen");
    EXPECT_EQ(clarify_label("zh", "task"), "Draft an email or task");
    EXPECT_EQ(clarify_label("ja", "other"), "");
    // The number, the null and the object are dropped; the strings keep their order.
    EXPECT_EQ(string_elements(nlohmann::json::parse(R"(["a", 1, null, "b", {"x": "y"}])")),
              (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace translation
