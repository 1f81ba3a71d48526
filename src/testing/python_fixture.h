#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Runs the repository's fixture scripts (tests/fixtures/...) with the Python that has onnx and
// numpy. Header-only, tests only.
namespace testing_support {

// The repository root: MURNAVEL_SOURCE_DIR, else the folder the tests were built from.
inline std::filesystem::path source_dir() {
    if (const char* dir = std::getenv("MURNAVEL_SOURCE_DIR"); dir && *dir) return dir;
#ifdef MURNAVEL_TEST_SOURCE_DIR
    return MURNAVEL_TEST_SOURCE_DIR;
#else
    return std::filesystem::current_path();
#endif
}

// The interpreter: MURNAVEL_PYTHON, else the one found at configure time; empty when none.
inline std::string python() {
    if (const char* path = std::getenv("MURNAVEL_PYTHON"); path && *path) return path;
#ifdef MURNAVEL_TEST_PYTHON
    return MURNAVEL_TEST_PYTHON;
#else
    return "";
#endif
}

// Runs `script` (relative to the repository) with `arguments`; true when it exits with 0.
inline bool run_fixture_script(const std::string& script, const std::string& arguments) {
    const std::string interpreter = python();
    if (interpreter.empty() || interpreter.ends_with("NOTFOUND")) return false;
    const std::string command = "'" + interpreter + "' '" + (source_dir() / script).string() +
                                "' " + arguments + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

inline std::string shell_quote(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace testing_support
