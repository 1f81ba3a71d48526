#include "cloud_streaming/protocol.h"

#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cs = cloud_streaming;

namespace {

std::vector<std::int16_t> as_samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

}  // namespace

TEST(Urlencode, KeepsUnreservedAndEncodesEverythingElse) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a+b", "a%2Bb"}, {"x/y", "x%2Fy"}, {"k=v", "k%3Dv"},
        {"-._~", "-._~"}, {"a b", "a%20b"}, {"é", "%C3%A9"},
        {"Az09", "Az09"}, {"", ""},         {"?&#", "%3F%26%23"},
    };
    for (const auto& c : cases) EXPECT_EQ(cs::urlencode(c.in), c.out) << c.in;
}

TEST(StreamAddress, AppendsQueryWithTheRightSeparator) {
    cs::CloudStreamingConfig config{
        "wss://host/api/v1/meetings/m1/transcribe/stream", "k+y", "t/k=n", "m1", "de", 48000};
    EXPECT_EQ(
        cs::stream_address(config),
        "wss://host/api/v1/meetings/m1/transcribe/stream?x-api-key=k%2By&authorization=Bearer%20"
        "t%2Fk%3Dn&sample_rate=16000&language=de&speaker_labels=true");
    config.url = "wss://host/s?region=eu";
    EXPECT_EQ(cs::stream_address(config),
              "wss://host/s?region=eu&x-api-key=k%2By&authorization=Bearer%20t%2Fk%3Dn&sample_rate="
              "16000&language=de&speaker_labels=true");
    EXPECT_EQ(cs::loggable_address(cs::stream_address(config)), "wss://host/s");
}

TEST(Resample, SizesOfConvertedBlocks) {
    struct Case {
        std::size_t samples;
        std::uint32_t rate;
        std::size_t bytes;
    } cases[] = {{28800, 48000, 19200}, {100, 44100, 36 * 2}, {0, 48000, 0}, {480, 16000, 960}};
    for (const auto& c : cases) {
        std::vector<float> block(c.samples, 0.25f);
        EXPECT_EQ(cs::resample_and_to_pcm16(block, c.rate, 16000).size(), c.bytes) << c.samples;
    }
}

TEST(Resample, ClampsTruncatesAndZeroesNaN) {
    std::vector<float> block{1.5f,  -1.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(),
                             -0.5f, 1.0f};
    auto bytes = cs::resample_and_to_pcm16(block, 16000, 16000);
    EXPECT_EQ(as_samples(bytes),
              (std::vector<std::int16_t>{32767, -32767, 16383, 0, -16383, 32767}));
    // Little-endian pairs.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x7F);
}

TEST(Resample, InterpolatesBetweenNeighbours) {
    // 8 kHz to 16 kHz: every second output lies halfway between two inputs; the last repeats.
    std::vector<float> block{0.0f, 0.5f, 1.0f};
    auto samples = as_samples(cs::resample_and_to_pcm16(block, 8000, 16000));
    EXPECT_EQ(samples, (std::vector<std::int16_t>{0, 8191, 16383, 24575, 32767, 32767}));
}

TEST(FrameBuffer, CutsWholeFramesAndKeepsTheRest) {
    cs::FrameBuffer buffer;
    std::vector<std::uint8_t> bytes(19200 + 100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    buffer.append(bytes);
    std::vector<std::uint8_t> sent;
    int frames = 0;
    while (buffer.has_frame()) {
        auto frame = buffer.front();
        ASSERT_EQ(frame.size(), cs::kFrameBytes);
        sent.insert(sent.end(), frame.begin(), frame.end());
        buffer.pop_frame();
        ++frames;
    }
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(buffer.pending(), 100u);
    buffer.append(std::vector<std::uint8_t>(3100, 7));
    ASSERT_TRUE(buffer.has_frame());
    auto frame = buffer.front();
    sent.insert(sent.end(), frame.begin(), frame.end());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sent.begin()));
    EXPECT_EQ(sent.back(), 7);
}

TEST(RetryRule, RefusalsAreFinalOtherFailuresRetry) {
    struct Case {
        std::string failure;
        bool retryable;
    } cases[] = {
        {"opening cloud streaming WebSocket: upgrade refused with HTTP status 401", false},
        {"opening cloud streaming WebSocket: upgrade refused with HTTP status 403", false},
        {"server closed connection (code 4401)", false},
        {"server closed connection (code 4403)", false},
        {"x401", false},
        {"server closed connection (code 14010)", true},
        {"opening cloud streaming WebSocket: upgrade refused with HTTP status 500", true},
        {"server closed connection (code 1000)", true},
        {"server closed connection (code 0)", true},
        {"upstream closed", true},
        {"4012 and 40", true},
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cs::is_retryable_error(c.failure), c.retryable) << c.failure;
}

TEST(TurnReader, FilterKeepsOnlyFinishedFormattedTurnsWithText) {
    struct Case {
        std::string text;
        bool usable;
    } cases[] = {
        {R"({"type":"Turn","transcript":"Hello","end_of_turn":true,"turn_is_formatted":true})",
         true},
        {R"({"type":"Turn","transcript":"  ","end_of_turn":true,"turn_is_formatted":true})", false},
        {R"({"type":"Turn","transcript":"Hi","end_of_turn":true})", false},
        {R"({"type":"Turn","transcript":"Hi","turn_is_formatted":true})", false},
        {R"({"type":"turn","transcript":"Hi","end_of_turn":true,"turn_is_formatted":true})", false},
        {R"({"type":"Turn","transcript":null,"end_of_turn":true,"turn_is_formatted":true})", false},
        {R"({"type":"Begin","id":"x"})", false},
    };
    for (const auto& c : cases) {
        auto turn = cs::parse_turn(c.text);
        ASSERT_TRUE(turn) << c.text << ": " << turn.error();
        EXPECT_EQ(cs::is_usable_turn(*turn), c.usable) << c.text;
    }
}

TEST(TurnReader, MalformedMessagesFailWithoutQuotingThem) {
    const std::string cases[] = {
        R"({"transcript":"secret words"})",
        R"({"type":"Turn","type":"Turn","transcript":"secret words"})",
        R"({"type":"Turn","transcript":5})",
        R"({"type":"Turn","end_of_turn":"secret words"})",
        R"({"type":"Turn","words":[{"start":"secret words"}]})",
        R"({"type":"Turn","words":[{"start":1,"start":2}],"transcript":"secret words"})",
        R"(secret words)",
        R"(["secret words"])",
    };
    for (const auto& text : cases) {
        auto turn = cs::parse_turn(text);
        ASSERT_FALSE(turn) << text;
        EXPECT_TRUE(turn.error().starts_with("parsing Turn JSON: ")) << turn.error();
        EXPECT_EQ(turn.error().find("secret"), std::string::npos) << turn.error();
    }
}

TEST(TurnReader, TimesCountFromTheSessionOffset) {
    auto turn = cs::parse_turn(
        R"({"type":"Turn","transcript":"x","end_of_turn":true,"turn_is_formatted":true,)"
        R"("words":[{"start":1200,"end":1500},{"start":1600,"end":2100}]})");
    ASSERT_TRUE(turn);
    auto times = cs::turn_times(*turn, 30.0);
    EXPECT_DOUBLE_EQ(times.start, 31.2);
    EXPECT_DOUBLE_EQ(times.end, 32.1);
    EXPECT_NEAR(times.duration, 0.9, 1e-9);

    turn->words.reset();
    times = cs::turn_times(*turn, 30.0);
    EXPECT_EQ(times.start, 0.0);
    EXPECT_EQ(times.end, 0.0);
    EXPECT_EQ(times.duration, 0.0);

    // Words that end before they start give no negative duration.
    turn->words = std::vector<cs::TurnWord>{{900, 800}};
    EXPECT_EQ(cs::turn_times(*turn, 0.0).duration, 0.0);
}

TEST(TurnReader, UnknownSpeakersBecomeNull) {
    struct Case {
        std::optional<std::string> label, id;
    } cases[] = {{"Unknown", std::nullopt},
                 {"UNKNOWN", std::nullopt},
                 {std::nullopt, std::nullopt},
                 {"A", "A"},
                 {"unknown2", "unknown2"}};
    for (const auto& c : cases)
        EXPECT_EQ(cs::speaker_id(c.label), c.id) << c.label.value_or("(none)");
}

TEST(TranscriptRecord, KeysValuesAndShortestConfidence) {
    auto update = cs::new_cloud_update();
    update.meeting_id = "m1";
    update.text = " Hello ";
    update.timestamp = cs::utc_time_of_day(90061);
    update.sequence_id = 3;
    update.audio_start_time = update.chunk_start_time = 1.5;
    update.audio_end_time = 2.0;
    update.duration = 0.5;
    nlohmann::json json = audio::transcription::to_json(update);
    EXPECT_EQ(
        json.dump(),
        R"({"audio_end_time":2.0,"audio_start_time":1.5,"chunk_start_time":1.5,"confidence":0.95,)"
        R"("duration":0.5,"is_partial":false,"meeting_id":"m1","sequence_id":3,)"
        R"("source":"CloudStreaming","speaker_id":null,"text":" Hello ","timestamp":"01:01:01"})");
    EXPECT_FALSE(json.contains("word_timestamps"));
    EXPECT_EQ(cs::utc_time_of_day(-5), "00:00:00");
}

TEST(Config, SixRequiredKeysStrictlyTyped) {
    nlohmann::json good = {{"url", "ws://127.0.0.1:1/s"},
                           {"api_key", "k"},
                           {"jwt", "j"},
                           {"meeting_id", "m"},
                           {"language", "en"},
                           {"source_sample_rate", 48000},
                           {"extra", true}};
    auto config = json::decode<cs::CloudStreamingConfig>(good);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->source_sample_rate, 48000u);
    for (const char* key :
         {"url", "api_key", "jwt", "meeting_id", "language", "source_sample_rate"}) {
        auto missing = good;
        missing.erase(key);
        auto decoded = json::decode<cs::CloudStreamingConfig>(missing);
        ASSERT_FALSE(decoded) << key;
        EXPECT_EQ(decoded.error(), fmt::format("missing field `{}`", key));
    }
    auto negative = good;
    negative["source_sample_rate"] = -1;
    EXPECT_FALSE(json::decode<cs::CloudStreamingConfig>(negative));
    auto wrong = good;
    wrong["language"] = 5;
    EXPECT_FALSE(json::decode<cs::CloudStreamingConfig>(wrong));
}
