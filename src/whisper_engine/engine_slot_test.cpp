#include "whisper_engine/engine_slot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/test_paths.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine {
namespace {

class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        reset_slots_for_tests();
        const char* old = std::getenv("XDG_DATA_HOME");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
    }
    void TearDown() override {
        reset_slots_for_tests();
        if (m_old)
            setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    testing_support::TempDir m_dir;
    std::optional<std::string> m_old;
};

TEST_F(Slots, ModelsDirectoryIsCreatedUnderAppDataAndInitCreatesOneEngine) {
    setenv("XDG_DATA_HOME", m_dir.path().c_str(), 1);
    set_models_directory();
    auto dir = get_models_directory();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->filename(), "models");
    EXPECT_TRUE(std::filesystem::is_directory(*dir));

    ASSERT_TRUE(whisper_init());
    auto engine = shared_engine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->models_dir(), *dir);
    ASSERT_TRUE(whisper_init());
    EXPECT_EQ(shared_engine(), engine);  // a second init keeps the engine
    EXPECT_EQ(fill_engine_slot(nullptr), engine);
}

TEST_F(Slots, UnusableAppDataLeavesTheDirectoryEmptyAndInitFallsBack) {
    // A regular file where the data folder should be: the models folder cannot be created.
    const auto blocker = m_dir.path() / "file";
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    set_models_directory();
    EXPECT_FALSE(get_models_directory());
    ASSERT_TRUE(whisper_init());
    ASSERT_TRUE(shared_engine());
    EXPECT_EQ(shared_engine()->models_dir().filename(), "models");
    EXPECT_EQ(shared_engine()->models_dir().parent_path().filename(), "Murnavel");
}

}  // namespace
}  // namespace whisper_engine
