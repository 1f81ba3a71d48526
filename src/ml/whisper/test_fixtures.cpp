#include "ml/whisper/test_fixtures.h"

#include <cstring>
#include <fstream>

#include "testing/test_paths.h"

namespace ml::whisper::testing {

std::optional<std::filesystem::path> fixture_dir() {
    auto dir = testing_support::fixtures_dir() / "whisper";
    if (!std::filesystem::exists(dir / "micro-f16.bin")) return std::nullopt;
    return dir;
}

std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

std::vector<float> read_f32(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<float> read_wav(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    // Plain PCM: samples from byte 44 (the fixture's layout).
    std::vector<float> out;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
    }
    return out;
}

}  // namespace ml::whisper::testing
