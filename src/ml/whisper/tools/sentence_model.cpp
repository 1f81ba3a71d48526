// whisper-sentence-model [--base] <header file> <out file> [sentence]: writes the Whisper model
// of the real tiny dimensions (with --base, of the base ones) that decodes the sentence from any
// audio (ml/whisper/test_fixtures.h), with the vocabulary of a header file such as the fixtures'
// for-tests-ggml-tiny.bin, and prints the sentence's token ids. Exit status 1 on errors.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "ml/whisper/test_fixtures.h"

int main(int argc, char** argv) {
    const bool base = argc > 1 && std::string_view(argv[1]) == "--base";
    if (base) {
        --argc;
        ++argv;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s [--base] <header file> <out file> [sentence]\n", argv[0]);
        return 1;
    }
    const auto& dims = base ? ml::whisper::testing::kRandomBase : ml::whisper::testing::kRandomTiny;
    auto model = ml::whisper::testing::sentence_model(
        argv[1], argc == 4 ? std::string_view(argv[3]) : ml::whisper::testing::kSentence, dims);
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().c_str());
        return 1;
    }
    // Written beside the target and renamed, so that a reader never sees half a model.
    const std::string part = std::string(argv[2]) + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(model->bytes.data()),
                  static_cast<std::streamsize>(model->bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "write %s failed\n", part.c_str());
            return 1;
        }
    }
    if (std::rename(part.c_str(), argv[2]) != 0) {
        std::perror("rename");
        return 1;
    }
    for (auto token : model->tokens) std::printf("%d ", token);
    std::printf("\n");
    return 0;
}
