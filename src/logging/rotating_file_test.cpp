#include "logging/rotating_file.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_paths.h"

namespace {

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(RotatingFile, RotatesAtTheLimitAndKeepsEveryRotatedFile) {
    const struct {
        const char* name;
        std::size_t existing;  // bytes already in the file
        std::vector<std::size_t> lines;
        std::size_t rotated;
        std::size_t current;  // bytes in the file being written
    } cases[] = {
        {"fills to the limit, then rotates", 0, std::vector<std::size_t>(10, 30), 3, 30},
        {"a line reaching the limit exactly stays", 0, {50, 50}, 0, 100},
        {"an oversized line into an empty file is written", 0, {150}, 0, 150},
        {"an oversized line is rotated away by the next", 0, {150, 10}, 1, 10},
        {"the size of a file from an earlier run counts", 90, {30}, 1, 30},
    };
    const std::regex rotated_name(R"(murnavel_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_\d+)?\.log)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const auto path = dir.path() / "logs" / "murnavel.log";
        std::string expected(c.existing, '#');
        if (c.existing) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << expected;
        }
        {
            auto file = logging::RotatingFile::open(path, 100);
            ASSERT_TRUE(file) << file.error();
            for (std::size_t i = 0; i < c.lines.size(); ++i) {
                std::string line(c.lines[i] - 1, static_cast<char>('a' + i));
                line += '\n';
                (*file)->write(line);
                expected += line;
            }
            (*file)->flush();
        }

        std::vector<std::filesystem::path> rotated;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
            if (entry.path() == path) continue;
            EXPECT_TRUE(std::regex_match(entry.path().filename().string(), rotated_name))
                << entry.path();
            rotated.push_back(entry.path());
        }
        EXPECT_EQ(rotated.size(), c.rotated);
        EXPECT_EQ(std::filesystem::file_size(path), c.current);
        // Names sort in the order they were made (a second's later files take _1, _2, ...).
        std::sort(rotated.begin(), rotated.end());
        std::string kept;
        for (const auto& file : rotated) kept += read_all(file);
        kept += read_all(path);
        EXPECT_EQ(kept, expected) << "every line, in order, across the files";
    }
}

TEST(RotatingFile, OpenNamesWhyItFailed) {
    testing_support::TempDir dir;
    std::ofstream(dir.path() / "taken") << "a file, not a folder";
    auto file = logging::RotatingFile::open(dir.path() / "taken" / "murnavel.log", 100);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().rfind("open log file: ", 0), 0u) << file.error();
}
