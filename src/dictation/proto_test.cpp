#include "dictation/proto.h"

#include <cmath>

#include <gtest/gtest.h>

namespace dictation::proto {
namespace {

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

TEST(WsUrl, SchemesSlashesAndEncoding) {
    struct Case {
        std::string base, key, jwt, expected;
    };
    const Case cases[] = {
        {"https://api.example.com/", "k", "t",
         "wss://api.example.com/api/v1/dictation/stream?x-api-key=k&authorization=Bearer%20t"},
        {"http://127.0.0.1:8080//", "k", "t",
         "ws://127.0.0.1:8080/api/v1/dictation/stream?x-api-key=k&authorization=Bearer%20t"},
        {"wss://host", "a+b/c", "x~y-z_w.v",
         "wss://host/api/v1/dictation/stream?x-api-key=a%2Bb%2Fc&authorization=Bearer%20x~y-z_w.v"},
        {"host", "", "é ",
         "host/api/v1/dictation/stream?x-api-key=&authorization=Bearer%20%C3%A9%20"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_ws_url({c.base, c.key, c.jwt}), c.expected);
}

TEST(StartFrame, CompactWithOptionalKeysLeftOut) {
    EXPECT_EQ(encode_start_frame({}), R"({"type":"start","sample_rate":16000,"language":"en"})");
    StartFrame full{"de", "gedit", "Text \"Editor\"", "abc", "selection"};
    EXPECT_EQ(encode_start_frame(full),
              R"({"type":"start","sample_rate":16000,"language":"de","app_bundle_id":"gedit",)"
              R"("app_name":"Text \"Editor\"","context_text":"abc","context_kind":"selection"})");
    EXPECT_EQ(kFinalizeFrame.size(), 19u);
    EXPECT_EQ(kCancelFrame.size(), 17u);
}

TEST(ServerFrame, ReadsKnownKeysAndRefusesBadFrames) {
    auto corrected = decode_server_frame(
        R"({"type":"corrected","text":"Hi.","raw":"hi","latency_ms":{"stt":5},"x":[1]})");
    ASSERT_TRUE(corrected) << corrected.error();
    EXPECT_EQ(corrected->type, "corrected");
    EXPECT_EQ(corrected->text, "Hi.");
    EXPECT_EQ(corrected->raw, "hi");
    EXPECT_EQ(corrected->latency_ms, (LatencyMs{5, 0}));
    auto nulls = decode_server_frame(R"({"type":"error","code":null,"latency_ms":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->code);
    EXPECT_FALSE(nulls->latency_ms);
    for (const char* bad : {"not json", "[]", R"({"text":"x"})", R"({"type":3})",
                            R"({"type":"a","type":"b"})", R"({"type":"final","text":1})"}) {
        EXPECT_FALSE(decode_server_frame(bad)) << bad;
    }
}

TEST(Text, SegmentsContextAndSpacing) {
    const std::vector<std::string> segments{" a", "b  "};
    EXPECT_EQ(join_segments(segments), "a b");
    EXPECT_EQ(join_segments({}), "");
    std::string long_text(4000, 'x');
    long_text += "ünd";
    EXPECT_EQ(bound_context(long_text, 2000).size(), 1997u + 4u);  // ü is two bytes
    EXPECT_EQ(bound_context("short", 2000), "short");
    EXPECT_TRUE(ends_with_white_space("a\n"));
    EXPECT_TRUE(ends_with_white_space("a\u3000"));
    EXPECT_FALSE(ends_with_white_space("a."));
    EXPECT_FALSE(ends_with_white_space(""));
}

TEST(Chunker, FramesOf3200AndTheFlushRule) {
    struct Case {
        std::size_t delivered;  // PCM16 bytes
        std::size_t frames;
        std::optional<std::size_t> flushed;
    };
    // 250 ms and 220 ms of 16 kHz audio.
    const Case cases[] = {{8000, 2, 1600}, {7040, 2, std::nullopt}, {3200, 1, std::nullopt}};
    for (const auto& c : cases) {
        Pcm16Chunker chunker;
        std::size_t frames = 0;
        std::vector<std::uint8_t> piece(320, 1);
        for (std::size_t sent = 0; sent < c.delivered; sent += piece.size()) {
            for (const auto& frame : chunker.push(piece)) {
                EXPECT_EQ(frame.size(), kFrameBytes);
                ++frames;
            }
        }
        EXPECT_EQ(frames, c.frames) << c.delivered;
        auto rest = chunker.flush();
        EXPECT_EQ(rest ? std::optional<std::size_t>(rest->size()) : std::nullopt, c.flushed);
        EXPECT_TRUE(chunker.buffer.empty());
    }
}

TEST(Conversion, BlockSizesAtEachRate) {
    struct Case {
        std::uint32_t rate, channels;
        std::size_t samples, out_samples;
    };
    const Case cases[] = {
        {48000, 2, 960, 160},                        // 480 stereo frames
        {44100, 1, 441, 160}, {44100, 1, 512, 186},  // 185.76 rounds up
        {16000, 1, 100, 100}, {48000, 3, 10, 1},     // 3 whole frames at 48 kHz: one output sample
    };
    for (const auto& c : cases) {
        std::vector<float> block(c.samples, 0.25f);
        EXPECT_EQ(convert_block(block, c.rate, c.channels).size(), c.out_samples * 2)
            << c.rate << "/" << c.channels << "/" << c.samples;
    }
    EXPECT_TRUE(convert_block({}, 48000, 1).empty());
    std::vector<float> one{0.5f};
    EXPECT_TRUE(convert_block(one, 0, 1).empty());
}

TEST(Conversion, QuantisingAndDownmix) {
    std::vector<float> values{1.5f, -1.5f, 0.5f, from_i16(-32768), from_u16(0), -0.99999f};
    EXPECT_NEAR(from_i16(-32768), -1.000031f, 1e-6);
    EXPECT_EQ(from_u16(0), -1.0f);
    EXPECT_EQ(samples_of(resample_f32_to_pcm16(values, 16000)),
              (std::vector<std::int16_t>{32767, -32767, 16383, -32767, -32767, -32766}));
    std::vector<float> three{0.3f, 0.6f, 0.9f, -0.3f, -0.6f, -0.9f, 1, 1, 1, 0.5f};
    auto mono = downmix(three, 3);
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_NEAR(mono[0], 0.6f, 1e-6);
    EXPECT_NEAR(mono[1], -0.6f, 1e-6);
    std::vector<float> stereo{0.2f, 0.4f, -1.0f, 0.0f};
    EXPECT_EQ(downmix(stereo, 2), (std::vector<float>{0.3f, -0.5f}));
    EXPECT_EQ(downmix(stereo, 0).size(), 4u);
}

TEST(Conversion, LinearInterpolationRepeatsTheLastSample) {
    // 8 kHz to 16 kHz doubles: midpoints between neighbours, the last one repeated.
    std::vector<float> ramp{0.0f, 0.5f};
    EXPECT_EQ(samples_of(resample_f32_to_pcm16(ramp, 8000)),
              (std::vector<std::int16_t>{0, 8191, 16383, 16383}));
}

}  // namespace
}  // namespace dictation::proto
