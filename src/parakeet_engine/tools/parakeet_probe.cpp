// parakeet-probe <model dir> <wav>: transcribes a 16 kHz mono 16-bit WAVE file with the int8
// files of a real model folder (full precision where no int8 file exists) and prints the text
// and the time of each stage. Exit status 1 on errors.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "parakeet_engine/decoding.h"
#include "parakeet_engine/model.h"

namespace {

uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The samples of a PCM WAVE file, or an error text.
bool read_wav(const char* path, std::vector<float>& samples, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) ||
        std::memcmp(bytes.data() + 8, "WAVE", 4)) {
        problem = "not a WAVE file";
        return false;
    }
    bool format_ok = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(&bytes[at + 4]);
        const std::size_t body = at + 8;
        if (size > bytes.size() - body) break;
        if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16) {
            const unsigned format = bytes[body] | bytes[body + 1] << 8;
            const unsigned channels = bytes[body + 2] | bytes[body + 3] << 8;
            const uint32_t rate = le32(&bytes[body + 4]);
            const unsigned bits = bytes[body + 14] | bytes[body + 15] << 8;
            format_ok = format == 1 && channels == 1 && rate == 16000 && bits == 16;
            if (!format_ok) {
                problem = "needs 16 kHz mono 16-bit PCM";
                return false;
            }
        } else if (!std::memcmp(&bytes[at], "data", 4) && format_ok) {
            for (std::size_t i = 0; i + 1 < size; i += 2)
                samples.push_back(static_cast<float>(static_cast<int16_t>(
                                      bytes[body + i] | bytes[body + i + 1] << 8)) /
                                  32768.0f);
            return true;
        }
        at = body + size + (size & 1);
    }
    problem = "no PCM data";
    return false;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace parakeet_engine;
    if (argc != 3) {
        std::fprintf(stderr, "usage: parakeet-probe <model dir> <16 kHz mono wav>\n");
        return 1;
    }
    std::vector<float> samples;
    std::string problem;
    if (!read_wav(argv[2], samples, problem)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], problem.c_str());
        return 1;
    }
    const int threads =
        static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    auto start = std::chrono::steady_clock::now();
    auto model = ParakeetModel::open(argv[1], true, threads);
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().text().c_str());
        return 1;
    }
    std::printf("load        %8.3f s\n", since(start));
    const int64_t n = static_cast<int64_t>(samples.size());
    const int64_t shape[] = {1, n};
    const auto waveforms = ml::onnx::Tensor::from<float>(shape, samples);
    const auto lengths = ml::onnx::Tensor::from<int64_t>({1}, {n});
    start = std::chrono::steady_clock::now();
    auto features = (*model)->preprocess(waveforms, lengths);
    if (!features) return std::fprintf(stderr, "%s\n", features.error().text().c_str()), 1;
    std::printf("preprocess  %8.3f s\n", since(start));
    start = std::chrono::steady_clock::now();
    auto encoded = (*model)->encode(features->first, features->second);
    if (!encoded) return std::fprintf(stderr, "%s\n", encoded.error().text().c_str()), 1;
    std::printf("encode      %8.3f s\n", since(start));
    start = std::chrono::steady_clock::now();
    const auto& out = encoded->first;
    const int64_t frames = std::min<int64_t>(out.dim(1), encoded->second.data<int64_t>()[0]);
    auto decoded = greedy_decode(**model, out.data<float>().data(), frames, out.dim(2));
    if (!decoded) return std::fprintf(stderr, "%s\n", decoded.error().text().c_str()), 1;
    std::printf("decode      %8.3f s (%lld frames, %zu tokens)\n", since(start),
                static_cast<long long>(frames), decoded->tokens.size());
    std::printf("audio       %8.3f s\ntext: %s\n", static_cast<double>(n) / 16000.0,
                decoded->text.c_str());
    return 0;
}
