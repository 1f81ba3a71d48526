#include "audio/transcription/types.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace audio::transcription {
namespace {

TranscriptUpdate sample_update() {
    TranscriptUpdate u;
    u.meeting_id = "m1";
    u.text = "hello";
    u.timestamp = "10:11:12";
    u.source = "Audio";
    u.sequence_id = 7;
    u.chunk_start_time = 10.0;
    u.is_partial = false;
    u.confidence = 0.85f;
    u.audio_start_time = 10.0;
    u.audio_end_time = 10.5;
    u.duration = 0.5;
    return u;
}

TEST(TranscriptRecords, WriteKeepsKeyOrderShortConfidenceAndNullSpeaker) {
    struct Case {
        const char* name;
        std::optional<std::string> speaker;
        std::optional<std::string> words;
        float confidence;
        std::string expected;
    } cases[] = {
        {"no speaker, no words", std::nullopt, std::nullopt, 0.85f,
         R"({"meeting_id":"m1","text":"hello","timestamp":"10:11:12","source":"Audio","sequence_id":7,"chunk_start_time":10.0,"is_partial":false,"confidence":0.85,"audio_start_time":10.0,"audio_end_time":10.5,"duration":0.5,"speaker_id":null})"},
        {"speaker and words as a string", "SYSTEM_AUDIO",
         R"([{"text":"hi","start":10.2,"end":10.4}])", 0.3f,
         R"({"meeting_id":"m1","text":"hello","timestamp":"10:11:12","source":"Audio","sequence_id":7,"chunk_start_time":10.0,"is_partial":false,"confidence":0.3,"audio_start_time":10.0,"audio_end_time":10.5,"duration":0.5,"speaker_id":"SYSTEM_AUDIO","word_timestamps":"[{\"text\":\"hi\",\"start\":10.2,\"end\":10.4}]"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto u = sample_update();
        u.speaker_id = c.speaker;
        u.word_timestamps = c.words;
        u.confidence = c.confidence;
        EXPECT_EQ(to_json_text(u), c.expected);
    }
}

TEST(TranscriptRecords, ReadAcceptsObjectsAndArraysAndRefusesBadShapes) {
    const std::string full = to_json_text(sample_update());
    auto without = [&](const char* key) {
        auto value = nlohmann::json::parse(full);
        value.erase(key);
        return value.dump();
    };
    auto as_array = [&](std::size_t count) {
        auto object = nlohmann::ordered_json::parse(full);
        auto array = nlohmann::json::array();
        for (auto& item : object) array.push_back(nlohmann::json::parse(item.dump()));
        while (array.size() < 13) array.push_back(nullptr);  // word_timestamps
        array.erase(array.begin() + static_cast<long>(count), array.end());
        return array.dump();
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;
    } cases[] = {
        {"object", full, std::nullopt},
        {"13 elements", as_array(13), std::nullopt},
        {"12 elements", as_array(12),
         "invalid length 12, expected struct TranscriptUpdate with 13 elements"},
        {"missing duration", without("duration"), "missing field `duration`"},
        {"duplicate key", R"({"text":"a",)" + full.substr(1), "duplicate field `text`"},
        {"no speaker key", without("speaker_id"), std::nullopt},
        {"no confidence (the cloud stream's record)", without("confidence"), std::nullopt},
        {"a number", "5", "invalid type: integer `5`, expected struct TranscriptUpdate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_transcript_update(c.text);
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), *c.error);
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->meeting_id, "m1");
            EXPECT_EQ(read->duration, 0.5);
            EXPECT_FLOAT_EQ(read->confidence, 0.85f);
            EXPECT_FALSE(read->speaker_id);
            EXPECT_FALSE(read->word_timestamps);
        }
    }
}

TEST(TranscriptRecords, WordTimesMoveByTheChunkStartAndBadTextPassesThrough) {
    EXPECT_EQ(shift_word_timestamps(R"([{"text":"hi","start":0.2,"end":0.4}])", 10.0),
              R"([{"text":"hi","start":10.2,"end":10.4}])");
    EXPECT_EQ(shift_word_timestamps(R"([["hi",1.0,2.0]])", 1.0),
              R"([{"text":"hi","start":2.0,"end":3.0}])");
    for (const char* bad : {"not json", R"({"text":"hi"})", R"([{"text":"hi","start":1}])", ""})
        EXPECT_EQ(shift_word_timestamps(bad, 10.0), bad);
}

TEST(TranscriptRecords, ClockTextIsUtcAndMidnightBefore1970) {
    using namespace std::chrono;
    EXPECT_EQ(utc_clock_text(system_clock::time_point(seconds(86400 * 3 + 3600 * 13 + 62))),
              "13:01:02");
    EXPECT_EQ(utc_clock_text(system_clock::time_point(seconds(-5000))), "00:00:00");
}

}  // namespace
}  // namespace audio::transcription
