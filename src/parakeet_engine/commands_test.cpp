// The Parakeet commands through the dispatcher, on the process's slots.
#include "parakeet_engine/commands.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "audio/transcription/engine_slots.h"
#include "local_ai/local_ai.h"
#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/transcription_slot.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/python_fixture.h"

namespace parakeet_engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";

class Commands : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fixture = std::make_unique<testing_support::TempDir>();
        s_built =
            testing_support::run_fixture_script("tests/fixtures/parakeet/make_model.py",
                                                testing_support::shell_quote(s_fixture->path()));
    }
    static void TearDownTestSuite() { s_fixture.reset(); }

    void SetUp() override {
        reset_slots_for_tests();
        local_ai::reset_for_tests();
        local_ai::set_cloud_route_active(false);
        const char* old = std::getenv("XDG_DATA_HOME");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
        set_models_directory();
        register_commands(h.table);
    }
    void TearDown() override {
        reset_slots_for_tests();
        local_ai::reset_for_tests();
        if (m_old)
            setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    void install(const std::string& name) {
        ASSERT_TRUE(s_built) << "make_model.py failed";
        const fs::path dir = *get_models_directory() / "parakeet" / name;
        fs::create_directories(dir);
        for (const char* file : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                                 "nemo128.onnx", "vocab.txt"})
            fs::copy_file(s_fixture->path() / "model" / file, dir / file,
                          fs::copy_options::overwrite_existing);
    }
    std::string error_of(const std::string& command, json args = json::object()) {
        auto reply = h.call(command, std::move(args));
        EXPECT_FALSE(reply.ok) << command << " " << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }

    testing_support::CommandHarness h;
    testing_support::TempDir m_data;
    std::optional<std::string> m_old;
    static std::unique_ptr<testing_support::TempDir> s_fixture;
    static bool s_built;
};
std::unique_ptr<testing_support::TempDir> Commands::s_fixture;
bool Commands::s_built = false;

TEST_F(Commands, NeedTheEngineExceptTheListAndTheAvailabilityChecks) {
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"parakeet_is_model_loaded", json::object()},
             {"parakeet_get_current_model", json::object()},
             {"parakeet_load_model", {{"modelName", kV3}}},
             {"parakeet_download_model", {{"modelName", kV3}}},
             {"parakeet_cancel_download", {{"modelName", kV3}}},
             {"parakeet_delete_corrupted_model", {{"modelName", kV3}}},
             {"parakeet_get_models_directory", json::object()},
             {"parakeet_transcribe_audio", {{"audioData", {0.0, 0.5}}}},
             {"parakeet_validate_model_ready", json::object()},
         }) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error_of(command, args), "Parakeet engine not initialized");
    }
    EXPECT_EQ(h.call("parakeet_has_available_models").value, false);
    EXPECT_EQ(h.call("parakeet_check_available").value, false);
    // The list initialises the engine itself, so an early start-up check never blocks on it.
    auto list = h.call("parakeet_get_available_models");
    ASSERT_TRUE(list.ok) << list.value.dump();
    ASSERT_EQ(list.value.size(), 2u);
    EXPECT_EQ(list.value[0]["name"], kV3);
    EXPECT_EQ(list.value[0]["status"], "Missing");
    EXPECT_EQ(list.value[0]["quantization"], "Int8");
    EXPECT_EQ(list.value[0]["size_mb"], 670);
    EXPECT_EQ(list.value[1]["name"], kV2);
    EXPECT_TRUE(shared_engine());
}

TEST_F(Commands, InitOnceThenLoadWithEvents) {
    ASSERT_TRUE(h.call("parakeet_init").ok);
    auto first = shared_engine();
    ASSERT_TRUE(h.call("parakeet_init").ok);
    EXPECT_EQ(shared_engine(), first);
    EXPECT_EQ(h.call("parakeet_get_models_directory").value,
              (*get_models_directory() / "parakeet").string());

    h.record("parakeet-model-loading-started");
    h.record("parakeet-model-loading-failed");
    h.record("parakeet-model-loading-completed");
    const std::string not_found =
        std::string("Failed to load Parakeet model: Model ") + kV3 + " not found";
    EXPECT_EQ(error_of("parakeet_load_model", {{"modelName", kV3}}), not_found);
    install(kV3);
    EXPECT_EQ(h.call("parakeet_has_available_models").value, true);
    ASSERT_TRUE(h.call("parakeet_load_model", {{"modelName", kV3}}).ok);
    EXPECT_EQ(h.call("parakeet_is_model_loaded").value, true);
    EXPECT_EQ(h.call("parakeet_get_current_model").value, kV3);
    const auto events = h.recorded();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].first, "parakeet-model-loading-started");
    EXPECT_EQ(events[1].first, "parakeet-model-loading-failed");
    EXPECT_EQ(events[1].second, (json{{"modelName", kV3}, {"error", not_found}}));
    EXPECT_EQ(events[3].first, "parakeet-model-loading-completed");

    auto text =
        h.call("parakeet_transcribe_audio", {{"audioData", std::vector<float>(4000, 0.01f)}});
    EXPECT_TRUE(text.ok && text.value.is_string()) << text.value.dump();
    EXPECT_EQ(h.call("parakeet_delete_corrupted_model", {{"modelName", kV3}}).value,
              std::string("Successfully deleted Parakeet model '") + kV3 + "'");
    EXPECT_EQ(h.call("parakeet_get_available_models").value[0]["status"], "Missing");
}

TEST_F(Commands, ReadinessChoosesByConfigurationAndCatalogue) {
    ASSERT_TRUE(parakeet_init());
    using Config = Result<std::optional<TranscriptChoice>>;
    auto with = [](Config config) { return [config] { return config; }; };
    EXPECT_EQ(
        runtime::block_on(validate_model_ready(with(std::optional<TranscriptChoice>()))).error(),
        "No Parakeet models are available. Please download a model to enable fast transcription.");
    install(kV2);
    // v3 configured but not downloaded: the first available int8 model.
    EXPECT_EQ(*runtime::block_on(validate_model_ready(with(TranscriptChoice{"parakeet", kV3}))),
              kV2);
    install(kV3);
    // A loaded model stays, whatever is configured.
    EXPECT_EQ(*runtime::block_on(validate_model_ready(with(TranscriptChoice{"parakeet", kV3}))),
              kV2);
    EXPECT_EQ(h.call("parakeet_validate_model_ready").value, kV2);

    reset_slots_for_tests();
    set_models_directory();
    ASSERT_TRUE(parakeet_init());
    const struct {
        const char* name;
        Config config;
        const char* chosen;
    } cases[] = {
        {"capital P is not honoured", TranscriptChoice{"Parakeet", kV2}, kV3},
        {"other provider", TranscriptChoice{"localWhisper", ""}, kV3},
        {"failed read", std::unexpected(std::string("db down")), kV3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(*runtime::block_on(validate_model_ready(with(c.config))), c.chosen);
    }
    reset_slots_for_tests();
    set_models_directory();
    ASSERT_TRUE(parakeet_init());
    EXPECT_EQ(*runtime::block_on(validate_model_ready(with(TranscriptChoice{"parakeet", kV2}))),
              kV2);

    reset_slots_for_tests();
    set_models_directory();
    ASSERT_TRUE(h.call("parakeet_init").ok);
    local_ai::set_cloud_route_active(true);
    const std::string refused = error_of("parakeet_validate_model_ready");
    EXPECT_NE(refused.find("Local AI blocked"), std::string::npos) << refused;
    EXPECT_TRUE(refused.starts_with(std::string("Failed to load Parakeet model ") + kV3 + ": "))
        << refused;
}

TEST_F(Commands, OpenFolderNeedsTheDirectory) {
    reset_slots_for_tests();
    EXPECT_EQ(error_of("open_parakeet_models_folder"), "Parakeet models directory not initialized");
}

// The transcription service creates its Parakeet engine through the slot's factory: the
// process's shared engine, answering in the service's row form.
TEST_F(Commands, TheTranscriptionServiceTakesTheSharedEngine) {
    namespace tx = audio::transcription;
    tx::set_parakeet_engine(nullptr);
    tx::set_parakeet_factory({});
    EXPECT_EQ(runtime::block_on(tx::parakeet_init()).error(),
              "Failed to initialize Parakeet engine: not available in this build");

    install_transcription_slot();
    ASSERT_TRUE(runtime::block_on(tx::parakeet_init()));
    auto engine = tx::parakeet_engine();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(shared_engine());
    auto rows = runtime::block_on(engine->discover_models());
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, kV3);
    EXPECT_EQ((*rows)[1].name, kV2);
    for (const auto& row : *rows) {
        EXPECT_FALSE(row.available);
        EXPECT_EQ(row.quantization, tx::ParakeetQuantization::Int8);
    }
    auto unloaded = runtime::block_on(engine->transcribe({std::vector<float>(4000)}));
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error().cause, "No Parakeet model loaded. Please load a model first.");

    install(kV3);
    EXPECT_TRUE((*runtime::block_on(engine->discover_models()))[0].available);
    ASSERT_TRUE(runtime::block_on(engine->load_model(kV3)));
    EXPECT_TRUE(runtime::block_on(shared_engine()->is_model_loaded()));
    EXPECT_EQ(runtime::block_on(engine->get_current_model()), std::optional<std::string>(kV3));
    const std::vector<float> samples(8000, 0.02f);
    auto through_slot = runtime::block_on(engine->transcribe({samples}));
    auto direct = runtime::block_on(shared_engine()->transcribe_audio(samples));
    ASSERT_TRUE(through_slot) << through_slot.error().cause;
    EXPECT_EQ(through_slot->transcript.text, *direct);

    // A second start keeps the engine the slot holds.
    ASSERT_TRUE(runtime::block_on(tx::parakeet_init()));
    EXPECT_EQ(tx::parakeet_engine(), engine);
    tx::set_parakeet_engine(nullptr);
    tx::set_parakeet_factory({});
}

}  // namespace
}  // namespace parakeet_engine
