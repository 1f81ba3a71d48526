#include "audio/transcription/engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "audio/sound_file.h"
#include "audio/transcription/engine_slots.h"
#include "audio/transcription/worker.h"
#include "database/repositories/setting.h"
#include "database/repositories/user_preferences.h"
#include "korean_engine/korean_engine.h"
#include "kotoba_engine/kotoba_engine.h"
#include "local_ai/local_ai.h"
#include "ml/whisper/test_fixtures.h"
#include "platform/credential_store.h"
#include "preferences/language_preference.h"
#include "speech_pack/pack_engine.h"
#include "speech_pack/pack_transcription.h"
#include "testing/command_harness.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/transcription_slot.h"
#include "whisper_engine/whisper_engine.h"

namespace audio::transcription {
namespace {

namespace fs = std::filesystem;
using whisper_engine::kMegabyte;
using whisper_engine::model_file_name;

class MemoryStore final : public platform::CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view account) override {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(std::string(account));
        if (it == m_items.end()) return std::nullopt;
        return it->second;
    }
    Result<void> set(std::string_view account, std::string_view secret) override {
        std::lock_guard lock(m_mutex);
        m_items[std::string(account)] = secret;
        return {};
    }
    Result<void> remove(std::string_view account) override {
        std::lock_guard lock(m_mutex);
        m_items.erase(std::string(account));
        return {};
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_items;
};

void sparse_model(const fs::path& path, uint64_t size) {
    {
        std::ofstream out(path, std::ios::binary);
        out << "lmgg";
    }
    fs::resize_file(path, size);
}

// A models folder with a loadable random-weight "tiny" and a "base" that is Available by size
// and header but cannot be loaded; the database of each case.
class EngineChoice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto bytes = ml::whisper::testing::random_model_bytes(ml::whisper::testing::kRandomTiny);
        if (bytes.empty()) return;
        s_models = new testing_support::TempDir;
        std::ofstream out(s_models->path() / model_file_name("tiny"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        sparse_model(s_models->path() / model_file_name("base"), 140 * kMegabyte);
    }
    static void TearDownTestSuite() {
        delete s_models;
        s_models = nullptr;
    }

    void SetUp() override {
        if (!s_models) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
        local_ai::reset_for_tests();
        local_ai::set_cloud_route_active(false);
        whisper_engine::reset_slots_for_tests();
        whisper_engine::install_transcription_slot();
        set_kotoba_engine(nullptr);
        set_korean_engine(nullptr);
        set_parakeet_engine(nullptr);
        harness.states.manage(
            std::shared_ptr<platform::CredentialStore>(std::make_shared<MemoryStore>()));
        state = harness.open_database(db_dir.path());
        whisper_engine::HardwareProfile profile;
        profile.performance_tier = whisper_engine::PerformanceTier::Low;
        engine =
            whisper_engine::fill_engine_slot(*whisper_engine::WhisperEngine::new_with_models_dir(
                s_models->path(), [profile] { return profile; }));
        register_commands(harness.table);
    }
    void TearDown() override {
        whisper_engine::reset_slots_for_tests();
        local_ai::reset_for_tests();
    }

    const database::Pool& pool() { return state->db_manager.pool(); }
    void store_config(const std::optional<std::pair<std::string, std::string>>& config) {
        auto connection = pool().acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute("DELETE FROM transcript_settings"));
        if (config) {
            ASSERT_TRUE(database::repositories::SettingsRepository::save_transcript_config(
                pool(), config->first, config->second));
        }
    }
    void store_language(const std::string& language) {
        ASSERT_TRUE(database::repositories::UserPreferencesRepository::set(
            pool(), "language_preference", language));
    }
    // Makes `model` the loaded one (or none).
    void preload(const std::optional<std::string>& model) {
        runtime::block_on(engine->unload_model());
        if (!model) return;
        runtime::block_on(engine->discover_models());
        auto loaded = runtime::block_on(local_ai::speech_job(engine->load_model(*model)));
        ASSERT_TRUE(loaded) << loaded.error();
    }
    std::optional<std::string> current() { return runtime::block_on(engine->get_current_model()); }
    TranscriptionEngine whisper_handle() {
        return TranscriptionEngine::whisper(
            std::make_shared<whisper_engine::TranscriptionAdapter>(engine));
    }

    static testing_support::TempDir* s_models;
    testing_support::TempDir db_dir;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state;
    std::shared_ptr<whisper_engine::WhisperEngine> engine;
};
testing_support::TempDir* EngineChoice::s_models = nullptr;

struct Case {
    const char* name;
    std::optional<std::string> loaded;
    std::optional<std::pair<std::string, std::string>> config;  // none: nothing stored
    std::string language;
    // Success: the model then loaded; else the error text (a prefix).
    std::optional<std::string> model;
    std::string error;
};

TEST_F(EngineChoice, RecordingEngineStartUp) {
    const Case cases[] = {
        // A configured model that is not downloaded yields to a downloaded one.
        {"nothing stored, large-v3 missing", std::nullopt, std::nullopt, "en", "tiny", ""},
        {"configured and available", std::nullopt, {{"localWhisper", "tiny"}}, "en", "tiny", ""},
        {"loaded model kept for a missing configured one",
         "tiny",
         {{"localWhisper", "large-v3"}},
         "en",
         "tiny",
         ""},
        {"loaded model kept for a cloud provider",
         "tiny",
         {{"deepgram", "nova"}},
         "en",
         "tiny",
         ""},
        {"name outside the catalogue", std::nullopt, {{"localWhisper", "huge"}}, "en", "tiny", ""},
        {"stored parakeet without its engine",
         std::nullopt,
         {{"parakeet", "x"}},
         "en",
         std::nullopt,
         "Parakeet engine not initialized. This should not happen after validation."},
        {"missing Korean pack with stored parakeet",
         std::nullopt,
         {{"parakeet", "x"}},
         "ko",
         "tiny",
         ""},
        {"cloud provider, nothing loaded",
         std::nullopt,
         {{"deepgram", "nova"}},
         "en",
         std::nullopt,
         "Cannot initialize Whisper engine: Config uses 'deepgram' provider."},
        {"configured model that does not load",
         std::nullopt,
         {{"localWhisper", "base"}},
         "en",
         std::nullopt,
         "Failed to load model 'base': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preload(c.loaded);
        store_config(c.config);
        store_language(c.language);
        auto chosen =
            runtime::block_on(local_ai::speech_job(get_or_init_transcription_engine(harness.app)));
        if (c.model) {
            ASSERT_TRUE(chosen) << chosen.error();
            EXPECT_EQ(chosen->kind(), TranscriptionEngine::Kind::Whisper);
            EXPECT_EQ(current(), c.model);
        } else {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().substr(0, c.error.size()), c.error);
        }
    }
}

TEST_F(EngineChoice, ValidationBeforeRecording) {
    const Case cases[] = {
        {"Japanese without its pack",
         std::nullopt,
         {{"localWhisper", "tiny"}},
         "ja",
         std::nullopt,
         "Japanese language pack engine not initialized. Please restart the app."},
        {"Korean without its pack", std::nullopt, std::nullopt, "ko", std::nullopt,
         "Korean language pack engine not initialized. Please restart the app."},
        {"parakeet in this build",
         std::nullopt,
         {{"parakeet", "x"}},
         "en",
         std::nullopt,
         "Failed to initialize Parakeet speech recognition: Failed to initialize Parakeet engine: "
         "not available in this build"},
        {"cloud provider",
         std::nullopt,
         {{"deepgram", "nova"}},
         "ja-JP",
         std::nullopt,
         "Provider 'deepgram' is not supported for local transcription. Please select "
         "'localWhisper' or 'parakeet'."},
        {"empty model name", std::nullopt, {{"localWhisper", ""}}, "en", "tiny", ""},
        {"nothing stored", std::nullopt, std::nullopt, "en", "tiny", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preload(c.loaded);
        store_config(c.config);
        store_language(c.language);
        auto valid = runtime::block_on(validate_transcription_model_ready(harness.app));
        if (c.model) {
            ASSERT_TRUE(valid) << valid.error();
            EXPECT_EQ(current(), c.model);
        } else {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), c.error);
        }
    }
}

TEST_F(EngineChoice, GateRefusesLoadsOutsideJobsButNotThePreload) {
    store_config({{"localWhisper", "tiny"}});
    preload(std::nullopt);
    local_ai::set_cloud_route_active(true);
    auto refused = runtime::block_on(validate_transcription_model_ready(harness.app));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Failed to load model tiny: Local AI blocked: Whisper model is off while the cloud "
              "route is active");
    // The interface turns the cloud route on before it preloads: the preload is a speech job.
    preferences::mark_language_pref_loaded();
    auto reply = harness.call("preload_local_transcription_model");
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(current(), "tiny");
    // A loaded model passes whatever the gate says.
    EXPECT_TRUE(runtime::block_on(validate_transcription_model_ready(harness.app)));
}

TEST_F(EngineChoice, WhisperChunksAtAnyRateAndALanguagePack) {
    // Random weights never end a segment: half-second chunks (under the decoder's one-second
    // floor once at 16 kHz) keep this quick while running every step of the branch.
    auto fixtures = ml::whisper::testing::fixture_dir();
    preload("tiny");
    auto handle = whisper_handle();
    for (std::uint32_t rate : {16000u, 48000u}) {
        SCOPED_TRACE(rate);
        AudioChunk chunk{std::vector<float>(rate / 2, 0.05f), 0.0, 1, rate, DeviceType::Microphone};
        auto result = runtime::block_on(transcribe_chunk_with_provider(handle, chunk, harness.app));
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->text, "");
    }

    testing_support::TempDir packs;
    auto pack = *speech_pack::PackEngine::create(korean_engine::pack(), packs.path());
    auto korean = TranscriptionEngine::korean(
        std::make_shared<speech_pack::PackTranscription>(pack, korean_engine::voice()));
    harness.record("transcription-error");
    auto samples = audio::read_samples(*fixtures / "speech.wav", 16000);
    ASSERT_TRUE(samples) << samples.error();
    AudioChunk speech{std::move(*samples), 0.0, 2, 16000, DeviceType::Microphone};
    auto unloaded = runtime::block_on(transcribe_chunk_with_provider(korean, speech, harness.app));
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error().display(), "Transcription engine failed: Korean model not loaded");
    ASSERT_EQ(harness.recorded().size(), 1u);
    EXPECT_EQ(harness.recorded()[0].second["userMessage"],
              "Korean transcription failed: Transcription engine failed: Korean model not loaded");

    fs::copy_file(*fixtures / "micro-f16.bin", pack->model_path());
    ASSERT_TRUE(runtime::block_on(pack->load_model()));
    AudioChunk short_chunk{std::vector<float>(1599, 0.1f), 0.0, 3, 16000, DeviceType::Microphone};
    auto empty =
        runtime::block_on(transcribe_chunk_with_provider(korean, short_chunk, harness.app));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    AudioChunk least{std::vector<float>(1600, 0.1f), 0.0, 4, 16000, DeviceType::Microphone};
    auto decoded = runtime::block_on(transcribe_chunk_with_provider(korean, least, harness.app));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_FALSE(decoded->confidence);
    EXPECT_FALSE(decoded->word_timestamps);
}

TEST_F(EngineChoice, AnAbortFlagReachesTheDecoder) {
    // Random weights never end a segment: without the flag this decode runs for many seconds.
    preload("tiny");
    std::vector<float> samples(32000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto handle = whisper_handle();
    harness.record("transcription-error");
    auto result = runtime::block_on(transcribe_chunk_with_provider(
        handle, AudioChunk{samples, 0.0, 1, 16000, DeviceType::Microphone}, harness.app, flag));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Transcription engine failed: decode: aborted");
}

TEST_F(EngineChoice, WorkerUsesALoadedPackDirectlyUnlessSwitchedOff) {
    auto fixtures = ml::whisper::testing::fixture_dir();
    testing_support::TempDir packs;
    auto pack = *speech_pack::PackEngine::create(kotoba_engine::pack(), packs.path());
    fs::copy_file(*fixtures / "micro-f16.bin", pack->model_path());
    set_kotoba_engine(
        std::make_shared<speech_pack::PackTranscription>(pack, kotoba_engine::voice()));
    preferences::set_language_preference_cache("ja");
    struct Case {
        const char* name;
        const char* disable;  // MURNAVEL_DISABLE_KOTOBA, null: unset
        bool loaded;
        bool general_selection;
    } cases[] = {
        {"pack loaded", nullptr, true, false},
        {"switched off with 1", "1", true, true},
        {"only 1 switches it off", "true", true, false},
        {"pack without its model", nullptr, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.disable)
            ::setenv("MURNAVEL_DISABLE_KOTOBA", c.disable, 1);
        else
            ::unsetenv("MURNAVEL_DISABLE_KOTOBA");
        if (c.loaded) {
            ASSERT_TRUE(runtime::block_on(pack->load_model()));
        }
        int selections = 0;
        TranscriptionTaskOptions options;
        auto whisper = whisper_handle();
        options.init_engine =
            [&selections, whisper](ipc::AppHandle) -> runtime::Task<Result<TranscriptionEngine>> {
            ++selections;
            co_return whisper;
        };
        auto [sender, receiver] = runtime::channel<AudioChunk>();
        sender.send(
            AudioChunk{std::vector<float>(800, 0.1f), 0.0, 1, 16000, DeviceType::Microphone});
        auto task = start_transcription_task(harness.app, "m1", std::move(receiver), options);
        { auto closing = std::move(sender); }
        runtime::block_on(task.join());
        EXPECT_EQ(selections, c.general_selection ? 1 : 0);
        if (!c.loaded) continue;
        runtime::block_on(pack->unload_model());  // unloaded for the next case
    }
    ::unsetenv("MURNAVEL_DISABLE_KOTOBA");
    set_kotoba_engine(nullptr);
    preferences::set_language_preference_cache("en");
}

}  // namespace
}  // namespace audio::transcription
