// The recording's ffmpeg work with the system ffmpeg: one 30 s checkpoint encode, and the stop's
// stream-copy merge of a 60-minute recording (120 checkpoints). Run on one core by
// scripts/bench-checkpoint. Targets: encode under 2 s, merge under 5 s.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "audio/encode.h"
#include "audio/ffmpeg.h"
#include "testing/test_paths.h"

namespace {

const std::filesystem::path kFfmpeg = "/usr/bin/ffmpeg";

std::vector<float> tone(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.3f *
                 static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    return out;
}

std::string_view bytes_of(const std::vector<float>& samples) {
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

void BM_EncodeCheckpoint30s(benchmark::State& state) {
    testing_support::TempDir root;
    const auto samples = tone(48000 * 30);
    for (auto _ : state) {
        auto encoded = audio::encode_single_audio_with(kFfmpeg, bytes_of(samples), 48000, 1,
                                                       root.path() / "audio_chunk_000.mp4");
        if (!encoded) state.SkipWithError(encoded.error().c_str());
    }
}
BENCHMARK(BM_EncodeCheckpoint30s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Merge120Checkpoints(benchmark::State& state) {
    testing_support::TempDir root;
    const auto samples = tone(48000 * 30);
    const auto first = root.path() / "audio_chunk_000.mp4";
    if (auto encoded = audio::encode_single_audio_with(kFfmpeg, bytes_of(samples), 48000, 1, first);
        !encoded) {
        state.SkipWithError(encoded.error().c_str());
        return;
    }
    std::ofstream list(root.path() / "concat_list.txt");
    for (int number = 0; number < 120; ++number) {
        const auto path = root.path() / fmt::format("audio_chunk_{:03}.mp4", number);
        if (number) std::filesystem::copy_file(first, path);
        list << "file '" << path.string() << "'\n";
    }
    list.close();
    const auto output = (root.path() / "audio.mp4").string();
    for (auto _ : state) {
        auto run = audio::ffmpeg::run(
            kFfmpeg,
            {"-f", "concat", "-safe", "0", "-i", (root.path() / "concat_list.txt").string(), "-c",
             "copy", "-y", output},
            {}, std::chrono::seconds(240));
        if (!run || !run->success) state.SkipWithError("merge failed");
    }
}
BENCHMARK(BM_Merge120Checkpoints)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
