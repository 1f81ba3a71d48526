// The transcription worker on real engines with fixture models that speak a known sentence
// whatever they hear (ml/whisper/test_fixtures.h, tests/fixtures/parakeet/
// make_sentence_model.py): speech in, confident "transcript-update" segments of that sentence
// out, none dropped by the confidence threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "audio/transcription/router.h"
#include "audio/transcription/worker.h"
#include "local_ai/local_ai.h"
#include "ml/whisper/test_fixtures.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/transcription_slot.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/python_fixture.h"
#include "testing/test_paths.h"
#include "whisper_engine/transcription_slot.h"
#include "whisper_engine/whisper_engine.h"

namespace audio::transcription {
namespace {

namespace fs = std::filesystem;
using ml::whisper::testing::kSentence;
using runtime::block_on;

class SpokenSentence : public ::testing::Test {
protected:
    void SetUp() override {
        local_ai::reset_for_tests();
        local_ai::set_cloud_route_active(false);
        router::set_mode(router::TranscriptionMode::Local);
        preferences::set_language_preference_cache("en");
        harness.record("transcript-update");
        // 4.5 s of syllable-like bursts: the models hear nothing of it.
        m_speech.resize(72000);
        for (size_t i = 0; i < m_speech.size(); ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            m_speech[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) *
                                             (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)));
        }
    }
    void TearDown() override { local_ai::reset_for_tests(); }

    // Two chunks of the fixture speech, the second 20 s into the recording, through a
    // recording of the worker to its end; the "transcript-update" payloads.
    std::vector<nlohmann::json> record(TranscriptionEngine engine) {
        TranscriptionTaskOptions options;
        options.init_engine =
            [engine](ipc::AppHandle) -> runtime::Task<Result<TranscriptionEngine>> {
            co_return engine;
        };
        auto [sender, receiver] = runtime::channel<AudioChunk>();
        sender.send(AudioChunk{m_speech, 0.0, 0, 16000, DeviceType::Microphone});
        sender.send(AudioChunk{m_speech, 20.0, 1, 16000, DeviceType::Microphone});
        auto handle = start_transcription_task(harness.app, "m1", std::move(receiver), options);
        { auto closing = std::move(sender); }
        block_on(handle.join());
        std::vector<nlohmann::json> updates;
        for (auto& [event, payload] : harness.recorded())
            if (event == "transcript-update") updates.push_back(payload);
        return updates;
    }

    double seconds() const { return static_cast<double>(m_speech.size()) / 16000.0; }

    testing_support::CommandHarness harness;
    testing_support::TempDir m_dir;
    std::vector<float> m_speech;
};

TEST_F(SpokenSentence, WhisperChunksBecomeConfidentSegmentsWithWordTimes) {
    auto dir = ml::whisper::testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    auto model = ml::whisper::testing::sentence_model(*dir / "for-tests-ggml-tiny.bin");
    ASSERT_TRUE(model) << model.error();
    {
        std::ofstream out(m_dir.path() / "ggml-tiny.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(model->bytes.data()),
                  static_cast<std::streamsize>(model->bytes.size()));
    }
    whisper_engine::HardwareProfile profile;
    profile.performance_tier = whisper_engine::PerformanceTier::Medium;
    auto engine = *whisper_engine::WhisperEngine::new_with_models_dir(
        m_dir.path(), [profile] { return profile; });
    // The file is of the real tiny size: the catalogue lists it as a downloaded model.
    block_on(engine->discover_models());
    auto loaded = block_on(engine->load_model("tiny"));
    ASSERT_TRUE(loaded) << loaded.error();

    const auto updates = record(TranscriptionEngine::whisper(
        std::make_shared<whisper_engine::TranscriptionAdapter>(engine)));
    ASSERT_EQ(updates.size(), 2u) << "a confident chunk was dropped";
    for (size_t i = 0; i < updates.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& u = updates[i];
        const double start = i == 0 ? 0.0 : 20.0;
        EXPECT_EQ(u["text"], kSentence);
        EXPECT_EQ(u["meeting_id"], "m1");
        EXPECT_GE(u["confidence"].get<double>(), 0.999);
        EXPECT_DOUBLE_EQ(u["audio_start_time"].get<double>(), start);
        EXPECT_NEAR(u["audio_end_time"].get<double>(), start + seconds(), 1e-9);
        ASSERT_TRUE(u.contains("word_timestamps"));
        const auto words = nlohmann::json::parse(u["word_timestamps"].get<std::string>());
        ASSERT_EQ(words.size(), model->tokens.size());
        std::string spelled;
        double last = start;
        for (const auto& word : words) {
            spelled += (spelled.empty() ? "" : " ") + word["text"].get<std::string>();
            EXPECT_GE(word["start"].get<double>(), last - 1e-9);
            EXPECT_GE(word["end"].get<double>(), word["start"].get<double>());
            EXPECT_LE(word["end"].get<double>(), start + seconds() + 1e-9);
            last = word["start"].get<double>();
        }
        EXPECT_EQ(spelled, "The budget review is moved to Thursday afternoon .");
        EXPECT_GT(last, start) << "the words share one time";
    }
    EXPECT_LT(updates[0]["sequence_id"], updates[1]["sequence_id"]);
}

TEST_F(SpokenSentence, ParakeetChunksBecomeSegments) {
    const fs::path folder = m_dir.path() / "parakeet" / "parakeet-tdt-0.6b-v3-int8";
    ASSERT_TRUE(testing_support::run_fixture_script(
        "tests/fixtures/parakeet/make_sentence_model.py", testing_support::shell_quote(folder)))
        << "make_sentence_model.py failed (python3 with onnx and numpy)";
    auto engine = *parakeet_engine::ParakeetEngine::new_with_models_dir(m_dir.path());
    block_on(engine->discover_models());
    auto loaded = block_on(engine->load_model("parakeet-tdt-0.6b-v3-int8"));
    ASSERT_TRUE(loaded) << loaded.error();

    const auto updates = record(TranscriptionEngine::parakeet(
        std::make_shared<parakeet_engine::TranscriptionAdapter>(engine)));
    ASSERT_EQ(updates.size(), 2u) << "a chunk was dropped";
    for (size_t i = 0; i < updates.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& u = updates[i];
        const double start = i == 0 ? 0.0 : 20.0;
        // The pieces "▁Thurs" "day" and "▁after" "noon" join into words, the full stop to the
        // word before it.
        EXPECT_EQ(u["text"], kSentence);
        // The engine gives no confidence and no word times: the default confidence is sent.
        EXPECT_FLOAT_EQ(u["confidence"].get<float>(), 0.85f);
        EXPECT_FALSE(u.contains("word_timestamps"));
        EXPECT_DOUBLE_EQ(u["audio_start_time"].get<double>(), start);
        EXPECT_NEAR(u["audio_end_time"].get<double>(), start + seconds(), 1e-9);
    }
}

}  // namespace
}  // namespace audio::transcription
