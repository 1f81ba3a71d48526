// whisper-random-model <header file> <tiny|base> <out file>: writes a model of the real tiny or
// base dimensions with random f16 weights (ml/whisper/test_fixtures.h), the vocabulary and
// filters of a header file such as the fixtures' for-tests-ggml-tiny.bin, for benchmarks that
// run other engines on the same file. Exit status 1 on errors.
#include <cstdio>
#include <fstream>
#include <string_view>

#include "ml/whisper/test_fixtures.h"

int main(int argc, char** argv) {
    namespace testing = ml::whisper::testing;
    const std::string_view size = argc == 4 ? argv[2] : "";
    if (size != "tiny" && size != "base") {
        std::fprintf(stderr, "usage: %s <header file> <tiny|base> <out file>\n", argv[0]);
        return 1;
    }
    const auto bytes = testing::random_model_bytes(
        argv[1], size == "tiny" ? testing::kRandomTiny : testing::kRandomBase);
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read the header file %s\n", argv[1]);
        return 1;
    }
    // Written beside the target and renamed, so that a reader never sees half a model.
    const std::string part = std::string(argv[3]) + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "write %s failed\n", part.c_str());
            return 1;
        }
    }
    if (std::rename(part.c_str(), argv[3]) != 0) {
        std::perror("rename");
        return 1;
    }
    return 0;
}
