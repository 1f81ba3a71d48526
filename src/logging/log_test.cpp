#include "logging/log.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/test_paths.h"

TEST(Logging, FileLinesCarryDateModuleAndLevel) {
    testing_support::TempDir dir;
    ASSERT_TRUE(logging::init_file(dir.path()));
    logging::info("ipc", "hello {}", 42);
    logging::warn("database", "careful");
    logging::debug("ipc", "below the level");

    std::ifstream file(dir.path() / "murnavel.log");
    std::stringstream text;
    text << file.rdbuf();
    const std::regex info(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ipc\]\[info\] hello 42\n)");
    const std::regex warn(R"(\[database\]\[warning\] careful\n)");
    EXPECT_TRUE(std::regex_search(text.str(), info)) << text.str();
    EXPECT_TRUE(std::regex_search(text.str(), warn)) << text.str();
    EXPECT_EQ(text.str().find("below the level"), std::string::npos);
}
