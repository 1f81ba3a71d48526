#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

// Paths for tests: the shared fixtures and per-test temporary folders. Header-only, tests only.
namespace testing_support {

// The reference fixtures folder: MURNAVEL_FIXTURES_DIR, else shared/fixtures beside the
// repository. May not exist; tests that need it skip with a message.
inline std::filesystem::path fixtures_dir() {
    if (const char* dir = std::getenv("MURNAVEL_FIXTURES_DIR"); dir && *dir) return dir;
    const char* source = std::getenv("MURNAVEL_SOURCE_DIR");
    std::filesystem::path root = source && *source ? source : std::filesystem::current_path();
    return root / ".." / "shared" / "fixtures";
}

// A fresh empty folder under the system temporary folder, removed when the value dies.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("murnavel-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace testing_support
