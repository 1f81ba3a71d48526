// The engines' reference tests skip when the shared fixtures are absent. On a developer's
// clone that is fine; in CI it would hide them all behind a green run, so there the absence
// fails here, in one line.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_paths.h"

namespace {

namespace fs = std::filesystem;

// A folder with MANIFEST.sha256 must hold every file the manifest names; a folder without one,
// the files listed here.
struct FixtureFolder {
    const char* name;
    std::vector<const char*> files_without_manifest;
};

const std::vector<FixtureFolder>& fixture_folders() {
    static const std::vector<FixtureFolder> folders = {
        {"gguf", {}},
        {"whisper",
         {"for-tests-ggml-tiny.bin", "for-tests-ggml-tiny.en.bin", "micro-f16.bin",
          "micro-q5_0.bin", "micro-q8_0.bin", "micro-f16.prompt-logits.f32",
          "micro-q5_0.prompt-logits.f32", "micro-q8_0.prompt-logits.f32", "micro-f16.greedy.json",
          "micro-q5_0.greedy.json", "micro-q8_0.greedy.json", "micro-f16.beam5.json",
          "micro-q5_0.beam5.json", "micro-q8_0.beam5.json", "speech.wav", "speech.mel.f32"}},
    };
    return folders;
}

// Paths (relative to `root`) of the fixtures that are not there.
std::vector<std::string> missing_fixtures(const fs::path& root) {
    std::vector<std::string> missing;
    for (const auto& folder : fixture_folders()) {
        const auto dir = root / folder.name;
        std::vector<std::string> expected;
        if (std::ifstream manifest(dir / "MANIFEST.sha256"); manifest) {
            // "<digest>  <path>" per line.
            std::string line;
            while (std::getline(manifest, line)) {
                const auto gap = line.find("  ");
                if (gap != std::string::npos) expected.push_back(line.substr(gap + 2));
            }
        } else {
            for (const char* file : folder.files_without_manifest) expected.emplace_back(file);
            if (expected.empty()) expected.emplace_back("MANIFEST.sha256");
        }
        for (const auto& file : expected) {
            std::error_code ec;
            if (!fs::is_regular_file(dir / file, ec))
                missing.push_back(std::string(folder.name) + "/" + file);
        }
    }
    return missing;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

TEST(ReferenceFixtures, ArePresentWhereTheEngineTestsNeedThem) {
    const auto root = testing_support::fixtures_dir();
    const auto missing = missing_fixtures(root);
    if (missing.empty()) return;
    const auto summary = fs::exists(root) ? std::to_string(missing.size()) +
                                                " files missing, first " + missing.front()
                                          : std::string("no such folder");
    if (in_ci()) {
        FAIL() << "reference fixtures missing or incomplete at " << root.string() << " (" << summary
               << "): the engine reference tests cannot run; set MURNAVEL_FIXTURES_DIR";
    }
    GTEST_SKIP() << "reference fixtures absent at " << root.string() << " (" << summary
                 << "): the engine reference tests skip; set MURNAVEL_FIXTURES_DIR";
}

// Runs the check above in a child process with the given fixtures folder and CI setting.
struct Outcome {
    int exit_code = -1;
    std::string output;
};

Outcome run_check(const fs::path& fixtures, bool ci) {
    std::string command = "env -u GTEST_OUTPUT -u CI";
    if (ci) command += " CI=1";
    command += " MURNAVEL_FIXTURES_DIR='" + fixtures.string() + "' /proc/" +
               std::to_string(::getpid()) +
               "/exe --gtest_brief=0 "
               "--gtest_filter=ReferenceFixtures.ArePresentWhereTheEngineTestsNeedThem 2>&1";
    Outcome outcome;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return outcome;
    std::array<char, 4096> buffer;
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A complete stand-in for the fixtures: every listed file, empty.
void write_stand_in(const fs::path& root) {
    fs::create_directories(root / "gguf" / "vocab");
    std::ofstream(root / "gguf" / "MANIFEST.sha256") << "00  README.md\n00  vocab/qwen.json\n";
    std::ofstream(root / "gguf" / "README.md");
    std::ofstream(root / "gguf" / "vocab" / "qwen.json");
    fs::create_directories(root / "whisper");
    for (const char* file : fixture_folders()[1].files_without_manifest)
        std::ofstream(root / "whisper" / file);
}

TEST(ReferenceFixtures, MissingOrIncompleteFailInCiAndSkipElsewhere) {
    testing_support::TempDir dir;
    const auto complete = dir.path() / "complete";
    write_stand_in(complete);
    const auto incomplete = dir.path() / "incomplete";
    write_stand_in(incomplete);
    fs::remove(incomplete / "gguf" / "vocab" / "qwen.json");
    const auto moved_away = dir.path() / "moved-away";

    const struct {
        const char* name;
        fs::path folder;
        bool ci;
        int exit_code;
        std::string line;  // expected in the output
    } cases[] = {
        {"complete, CI", complete, true, 0, "[       OK ] ReferenceFixtures.Are"},
        {"moved away, CI", moved_away, true, 1,
         "reference fixtures missing or incomplete at " + moved_away.string() +
             " (no such folder): the engine reference tests cannot run; set MURNAVEL_FIXTURES_DIR"},
        {"incomplete, CI", incomplete, true, 1,
         "reference fixtures missing or incomplete at " + incomplete.string() +
             " (1 files missing, first gguf/vocab/qwen.json)"},
        {"moved away, no CI", moved_away, false, 0,
         "reference fixtures absent at " + moved_away.string() +
             " (no such folder): the engine reference tests skip; set MURNAVEL_FIXTURES_DIR"},
        {"incomplete, no CI", incomplete, false, 0, "[  SKIPPED ] ReferenceFixtures.Are"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run_check(c.folder, c.ci);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.output;
        EXPECT_NE(outcome.output.find(c.line), std::string::npos) << outcome.output;
    }
}

}  // namespace
