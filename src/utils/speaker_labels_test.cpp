#include "utils/speaker_labels.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace utils {
namespace {

TEST(SpeakerLabels, GenericLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"SPEAKER_00", "You"},
        {"  SPEAKER_00 ", "You"},
        {"SYSTEM_AUDIO", "System Audio"},
        {"SPEAKER_01", "Speaker 1"},
        {"SPEAKER_12", "Speaker 12"},
        {"speaker_00", "Speaker 0"},
        {"b", "Speaker B"},
        {"7", "Speaker 7"},
        {"guest", "Speaker guest"},
        {"SPEAKER_007", "Speaker 7"},
        {"A1b", "Speaker A1b"},
        {"x123456789012345678901", "Speaker x123456789012345678901"},  // 21 digits
        {"n18446744073709551615", "Speaker 18446744073709551615"},     // u64 max fits
        {"é", "Speaker é"},
    };
    for (const auto& [id, label] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(generic_speaker_label(id), label);
    }
}

TEST(SpeakerLabels, ParseKeepsOnlyNonEmptyObjects) {
    for (const char* text : {"{}", "[1]", "null", "\"Dana\"", "{bad", "   "}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_speaker_names(std::string(text)).has_value());
    }
    EXPECT_FALSE(parse_speaker_names(std::nullopt).has_value());
    auto names = parse_speaker_names(std::string(" {\"B\": \"Bob\", \"A\": null} "));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->dump(), R"({"B":"Bob","A":null})");
}

TEST(SpeakerLabels, ResolveUsesTrimmedTextNamesOnly) {
    auto names = nlohmann::ordered_json::parse(
        R"({"B": "  Bea ", "C": "   ", "D": 4, " E ": "Eve", "F": null})");
    EXPECT_EQ(resolve_speaker_name(" B ", &names), "Bea");
    EXPECT_EQ(resolve_speaker_name("C", &names), "Speaker C");
    EXPECT_EQ(resolve_speaker_name("D", &names), "Speaker D");
    EXPECT_EQ(resolve_speaker_name("E", &names), "Speaker E");  // stored key has spaces
    EXPECT_EQ(resolve_speaker_name("F", &names), "Speaker F");
    EXPECT_EQ(resolve_speaker_name("b", &names), "Speaker B");  // keys are case-sensitive
    EXPECT_EQ(resolve_speaker_name("SPEAKER_00", nullptr), "You");
}

TEST(SpeakerLabels, LabelledTranscript) {
    auto names = nlohmann::ordered_json::parse(R"({"SYSTEM_AUDIO": "Dana"})");
    std::vector<SpeakerSegment> segments = {
        {"SPEAKER_00", "Hello."},  {"SYSTEM_AUDIO", "Can you hear me?"},
        {std::nullopt, "(music)"}, {"B", "Yes."},
        {"  ", " kept as is"},     {"B", " leading space"},
    };
    EXPECT_EQ(build_labeled_transcript(segments, &names),
              "You: Hello.\nDana: Can you hear me?\n(music)\nSpeaker B: Yes.\n kept as is\n"
              "Speaker B:  leading space");
    EXPECT_EQ(build_labeled_transcript({}, nullptr), "");
    EXPECT_TRUE(has_speaker_labels(segments));
    EXPECT_FALSE(has_speaker_labels({{"  ", "x"}, {std::nullopt, "y"}}));
}

TEST(SpeakerLabels, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u3000 名前\u00a0\t"), "名前");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trim("a b"), "a b");
}

}  // namespace
}  // namespace utils
