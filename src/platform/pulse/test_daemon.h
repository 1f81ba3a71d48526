#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/pulse/shared_context.h"

// Helpers for tests that run under tests/run-with-pulse.sh (a private sound server with
// null sinks "speakers", "headphones", "mic_feed" and the sources "virtual_mic" and "mic_s32"
// recording what plays into "mic_feed"). Tests only.
namespace platform::pulse::testing_support {

// Skips the test unless the private server runs.
#define REQUIRE_TEST_DAEMON()                                                        \
    do {                                                                             \
        if (!std::getenv("MURNAVEL_TEST_PULSE"))                                     \
            GTEST_SKIP() << "needs the test sound server (tests/run-with-pulse.sh)"; \
    } while (0)

// Runs a shell command; true on exit status 0.
inline bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A mono 16-bit WAV of a sine tone (sox).
inline std::filesystem::path make_tone(const std::filesystem::path& folder, double hz,
                                       double seconds, double amplitude, unsigned rate = 48000) {
    const auto path = folder / fmt::format("tone_{}_{}.wav", hz, seconds);
    EXPECT_TRUE(run(fmt::format("sox -n -r {} -c 1 -b 16 '{}' synth {} sine {} vol {}", rate,
                                path.string(), seconds, hz, amplitude)));
    return path;
}

// A WAV of synthetic speech (espeak-ng), with `lead_silence` seconds of silence before it.
inline std::filesystem::path make_speech(const std::filesystem::path& folder,
                                         const std::string& words, double lead_silence) {
    const auto voice = folder / "voice.wav";
    const auto path = folder / fmt::format("speech_{}.wav", lead_silence);
    EXPECT_TRUE(run(fmt::format("espeak-ng -w '{}' '{}'", voice.string(), words)));
    EXPECT_TRUE(run(fmt::format("sox '{}' -r 48000 '{}' pad {} 0", voice.string(), path.string(),
                                lead_silence)));
    return path;
}

// Plays a file into a sink and waits until it has played.
inline bool play(const std::filesystem::path& file, const std::string& sink) {
    return run(fmt::format("paplay --device={} '{}'", sink, file.string()));
}

// Waits (up to 5 s) until the connection's snapshot lists a source with this description: a
// module loaded by pactl reaches the snapshot a moment after pactl returns.
inline bool wait_for_source(const std::string& description) {
    for (int i = 0; i < 100; ++i) {
        if (auto snapshot = SharedContext::instance().snapshot())
            for (const auto& source : snapshot->sources)
                if (source.description == description) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline double rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The middle `seconds` of the loud part of a capture (samples above `threshold`).
inline std::span<const float> loud_middle(std::span<const float> samples, unsigned rate,
                                          double seconds, float threshold = 0.05f) {
    std::size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < threshold) ++first;
    std::size_t last = samples.size();
    while (last > first && std::fabs(samples[last - 1]) < threshold) --last;
    const std::size_t want = static_cast<std::size_t>(seconds * rate);
    if (last - first <= want) return samples.subspan(first, last - first);
    const std::size_t start = first + (last - first - want) / 2;
    return samples.subspan(start, want);
}

// Frequency from the rising zero crossings.
inline double frequency(std::span<const float> samples, unsigned rate) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return samples.empty() ? 0 : crossings * static_cast<double>(rate) / samples.size();
}

inline double decibels(double ratio) {
    return 20 * std::log10(ratio);
}

}  // namespace platform::pulse::testing_support
