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
    // A value cannot forge a line of its own or reach the terminal raw.
    logging::info("ipc", "language {}", "en\n[2020-01-01][00:00:00][auth][info] \x1b[2Jforged");

    std::ifstream file(dir.path() / "murnavel.log");
    std::stringstream text;
    text << file.rdbuf();
    const std::regex info(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ipc\]\[info\] hello 42\n)");
    const std::regex warn(R"(\[database\]\[warning\] careful\n)");
    EXPECT_TRUE(std::regex_search(text.str(), info)) << text.str();
    EXPECT_TRUE(std::regex_search(text.str(), warn)) << text.str();
    EXPECT_EQ(text.str().find("below the level"), std::string::npos);
    EXPECT_NE(text.str().find(
                  R"([ipc][info] language en\n[2020-01-01][00:00:00][auth][info] \x1b[2Jforged)"
                  "\n"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find('\x1b'), std::string::npos);
}

TEST(Logging, ControlCharactersInValuesAreEscaped) {
    const struct {
        const char* value;
        const char* written;
    } cases[] = {
        {"en\n[2020-01-01][00:00:00][auth][info] forged",
         R"(en\n[2020-01-01][00:00:00][auth][info] forged)"},
        {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
        {"a\rb\tc\x7f", R"(a\rb\tc\x7f)"},
        {"plain text, é and \\n as typed", "plain text, é and \\n as typed"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::escape_controls(c.value), c.written);
}
