#include "parakeet_engine/parakeet_engine.h"

#include <fstream>

#include <gtest/gtest.h>

#include "local_ai/local_ai.h"
#include "runtime/runtime.h"
#include "testing/python_fixture.h"
#include "testing/test_paths.h"

namespace parakeet_engine {
namespace {

namespace fs = std::filesystem;
using runtime::block_on;

constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";
const char* const kInt8Files[] = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                                  "nemo128.onnx", "vocab.txt"};

class Engine : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fixture = std::make_unique<testing_support::TempDir>();
        s_built =
            testing_support::run_fixture_script("tests/fixtures/parakeet/make_model.py",
                                                testing_support::shell_quote(s_fixture->path()));
    }
    static void TearDownTestSuite() { s_fixture.reset(); }

    void SetUp() override {
        local_ai::reset_for_tests();
        local_ai::set_cloud_route_active(false);
        auto engine = ParakeetEngine::new_with_models_dir(m_root.path());
        ASSERT_TRUE(engine) << engine.error();
        m_engine = *engine;
    }
    void TearDown() override { local_ai::reset_for_tests(); }

    // Puts the fixture model's files (or only some) into the model's folder.
    void install(const std::string& name, std::vector<std::string> files = {}) {
        ASSERT_TRUE(s_built) << "make_model.py failed";
        if (files.empty()) files.assign(std::begin(kInt8Files), std::end(kInt8Files));
        fs::create_directories(m_engine->models_dir() / name);
        for (const auto& file : files)
            fs::copy_file(s_fixture->path() / "model" / file, m_engine->models_dir() / name / file,
                          fs::copy_options::overwrite_existing);
    }
    std::map<std::string, std::string> statuses() {
        std::map<std::string, std::string> out;
        for (const auto& row : block_on(m_engine->discover_models()))
            out[row.name] = status_debug(row.status);
        return out;
    }

    testing_support::TempDir m_root;
    std::shared_ptr<ParakeetEngine> m_engine;
    static std::unique_ptr<testing_support::TempDir> s_fixture;
    static bool s_built;
};
std::unique_ptr<testing_support::TempDir> Engine::s_fixture;
bool Engine::s_built = false;

TEST_F(Engine, DiscoveryReadsPresenceOnly) {
    EXPECT_EQ(m_engine->models_dir(), m_root.path() / "parakeet");
    EXPECT_EQ(statuses()[kV3], "Missing");
    install(kV3);
    std::ofstream(m_engine->models_dir() / kV3 / "vocab.txt",
                  std::ios::trunc);  // empty still counts
    EXPECT_EQ(statuses()[kV3], "Available");
    fs::remove(m_engine->models_dir() / kV3 / "nemo128.onnx");
    EXPECT_EQ(statuses()[kV3], "Missing");
    // A partial download under its temporary name is not the file.
    std::ofstream(m_engine->models_dir() / kV3 / "nemo128.onnx.downloading") << "x";
    EXPECT_EQ(statuses()[kV3], "Missing");
    EXPECT_EQ(statuses()[kV2], "Missing");
}

TEST_F(Engine, LoadsSkipsAndReplacesModels) {
    EXPECT_EQ(block_on(m_engine->load_model(kV3)).error(),
              std::string("Model ") + kV3 + " not found");
    install(kV3);
    install(kV2);
    block_on(m_engine->discover_models());
    EXPECT_EQ(block_on(m_engine->transcribe_audio({0.0f})).error(),
              "No Parakeet model loaded. Please load a model first.");
    ASSERT_TRUE(block_on(m_engine->load_model(kV3)));
    EXPECT_TRUE(block_on(m_engine->is_model_loaded()));
    EXPECT_EQ(block_on(m_engine->get_current_model()), kV3);
    ASSERT_TRUE(block_on(m_engine->load_model(kV3)));  // already loaded: skipped
    ASSERT_TRUE(block_on(m_engine->load_model(kV2)));
    EXPECT_EQ(block_on(m_engine->get_current_model()), kV2);
    auto text = block_on(m_engine->transcribe_audio(std::vector<float>(4000, 0.01f)));
    EXPECT_TRUE(text) << text.error();
}

TEST_F(Engine, RefusesLoadsByStatusAndByTheGate) {
    install(kV3);
    block_on(m_engine->discover_models());
    local_ai::set_cloud_route_active(true);
    auto refused = block_on(m_engine->load_model(kV3));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Local AI blocked"), std::string::npos) << refused.error();
    EXPECT_FALSE(block_on(m_engine->is_model_loaded()));
    local_ai::set_cloud_route_active(false);
    EXPECT_EQ(block_on(m_engine->load_model(kV2)).error(),
              std::string("Parakeet model ") + kV2 + " is not downloaded");

    // A broken file fails in construction and names the model.
    std::ofstream(m_engine->models_dir() / kV3 / "encoder-model.int8.onnx", std::ios::trunc)
        << "junk";
    auto broken = block_on(m_engine->load_model(kV3));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with(std::string("Failed to load Parakeet model ") + kV3 +
                                           ": ORT error:"))
        << broken.error();
}

TEST_F(Engine, DeletesAvailableModelsOnly) {
    block_on(m_engine->discover_models());
    EXPECT_EQ(block_on(m_engine->delete_model(kV3)).error(),
              std::string("Can only delete corrupted or available Parakeet models. Model '") + kV3 +
                  "' has status: Missing");
    EXPECT_EQ(block_on(m_engine->delete_model("../x")).error(), "Parakeet model '../x' not found");
    install(kV3);
    block_on(m_engine->discover_models());
    EXPECT_EQ(*block_on(m_engine->delete_model(kV3)),
              std::string("Successfully deleted Parakeet model '") + kV3 + "'");
    EXPECT_FALSE(fs::exists(m_engine->models_dir() / kV3));
    EXPECT_EQ(status_debug(block_on(m_engine->model_row(kV3))->status), "Missing");
}

}  // namespace
}  // namespace parakeet_engine
