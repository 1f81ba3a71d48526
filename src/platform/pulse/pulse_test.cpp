#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pulse/record_stream.h"
#include "platform/pulse/shared_context.h"
#include "platform/pulse/test_daemon.h"
#include "testing/test_paths.h"

namespace platform::pulse {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Gathers a stream's samples and its error, for waiting on from the test thread.
struct Capture {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::vector<std::size_t> block_sizes;
    std::string error;

    RecordStreamParams params(std::string source, SampleSpec spec, std::size_t block = 0) {
        RecordStreamParams p;
        p.source_name = std::move(source);
        p.spec = spec;
        p.block_samples = block;
        p.on_samples = [this](std::span<const float> s) {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), s.begin(), s.end());
            block_sizes.push_back(s.size());
            changed.notify_all();
        };
        p.on_error = [this](std::string_view text) {
            std::lock_guard lock(mutex);
            error = text;
            changed.notify_all();
        };
        return p;
    }
    bool wait_for_error(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return !error.empty(); });
    }
};

TEST(PulseContext, SnapshotListsDevicesDefaultsAndFormats) {
    REQUIRE_TEST_DAEMON();
    auto snapshot = SharedContext::instance().snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->default_sink, "speakers");
    EXPECT_EQ(snapshot->default_source, "virtual_mic");
    const SinkInfo* speakers = snapshot->find_sink("speakers");
    ASSERT_TRUE(speakers);
    EXPECT_EQ(speakers->description, "Speakers");
    EXPECT_EQ(speakers->spec.format, SampleFormat::S16);
    EXPECT_EQ(speakers->spec.rate, 44100u);
    EXPECT_EQ(speakers->spec.channels, 2);
    EXPECT_EQ(speakers->monitor_source_name, "speakers.monitor");
    const SourceInfo* monitor = snapshot->find_source("speakers.monitor");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->monitor_of_sink, speakers->index);
    struct Case {
        const char* source;
        SampleFormat format;
        std::uint32_t rate;
    };
    for (const Case& c : {Case{"virtual_mic", SampleFormat::Float32, 48000},
                          Case{"mic_s32", SampleFormat::S32, 16000}}) {
        SCOPED_TRACE(c.source);
        const SourceInfo* source = snapshot->find_source(c.source);
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->monitor_of_sink);
        EXPECT_EQ(source->spec.format, c.format);
        EXPECT_EQ(source->spec.rate, c.rate);
    }
}

TEST(PulseContext, ListenersSeeChangesAfterTheSnapshotHasThem) {
    REQUIRE_TEST_DAEMON();
    auto& context = SharedContext::instance();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> sink_counts;  // the snapshot's sink count at each sink event
    std::atomic<int> calls{0};
    auto id = context.add_listener([&](Facility facility) {
        ++calls;
        if (facility != Facility::Sink) return;
        // The snapshot is read on another thread: a listener must not block the server's.
        std::thread([&] {
            auto snap = context.snapshot();
            std::lock_guard lock(mutex);
            sink_counts.push_back(snap ? snap->sinks.size() : 0);
            changed.notify_all();
        }).detach();
    });
    ASSERT_TRUE(id) << id.error();
    const std::size_t before = context.snapshot()->sinks.size();
    ::testing_support::TempDir dir;
    const std::string module_file = (dir.path() / "module").string();
    ASSERT_TRUE(
        run("pactl load-module module-null-sink sink_name=listener_probe "
            "sink_properties=device.description=Probe > '" +
            module_file + "'"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(
            lock, 5s, [&] { return !sink_counts.empty() && sink_counts.back() == before + 1; }));
    }
    auto snapshot = context.snapshot();
    ASSERT_TRUE(snapshot->find_sink("listener_probe"));
    EXPECT_EQ(snapshot->find_sink("listener_probe")->description, "Probe");

    context.remove_listener(*id);
    const int seen = calls.load();
    ASSERT_TRUE(run("pactl unload-module \"$(cat '" + module_file + "')\""));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.load(), seen) << "a removed listener is never called";
    std::this_thread::sleep_for(200ms);  // the readers started before the removal finish
}

TEST(PulseRecordStream, ConvertsEachSourceFormatAndKeepsToneAndLevel) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto tone = make_tone(dir.path(), 1000, 1.0, 0.5);
    struct Case {
        const char* source;
        SampleFormat format;
        std::uint32_t rate;
    };
    for (const Case& c : {Case{"virtual_mic", SampleFormat::Float32, 48000},
                          Case{"mic_s32", SampleFormat::S32, 16000},
                          Case{"speakers.monitor", SampleFormat::S16, 44100}}) {
        SCOPED_TRACE(c.source);
        Capture capture;
        auto stream = RecordStream::open(capture.params(c.source, {c.format, c.rate, 1}));
        ASSERT_TRUE(stream) << stream.error();
        EXPECT_EQ((*stream)->spec().format, c.format);
        ASSERT_TRUE(
            play(tone, c.source == std::string("speakers.monitor") ? "speakers" : "mic_feed"));
        std::this_thread::sleep_for(200ms);
        stream->reset();
        std::lock_guard lock(capture.mutex);
        const auto loud = loud_middle(capture.samples, c.rate, 0.5);
        ASSERT_GT(loud.size(), c.rate / 4);
        EXPECT_NEAR(frequency(loud, c.rate), 1000, 10);
        EXPECT_NEAR(decibels(rms(loud) / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
        EXPECT_TRUE(capture.error.empty()) << capture.error;
    }
}

TEST(PulseRecordStream, HandsOnExactBlocksWhenAsked) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto tone = make_tone(dir.path(), 440, 0.5, 0.3);
    Capture capture;
    auto stream = RecordStream::open(
        capture.params("speakers.monitor", {SampleFormat::Float32, 44100, 1}, 1024));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(play(tone, "speakers"));
    stream->reset();
    std::lock_guard lock(capture.mutex);
    ASSERT_FALSE(capture.block_sizes.empty());
    for (std::size_t size : capture.block_sizes) ASSERT_EQ(size, 1024u);
    EXPECT_GT(capture.samples.size(), 0.4 * 44100);
}

TEST(PulseRecordStream, RemovedDeviceEndsTheStreamWithARemovalText) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto module_file = dir.path() / "module";
    ASSERT_TRUE(
        run("pactl load-module module-remap-source source_name=doomed_mic "
            "master=mic_feed.monitor > '" +
            module_file.string() + "'"));
    Capture capture;
    auto stream = RecordStream::open(capture.params("doomed_mic", {SampleFormat::S16, 48000, 1}));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(run("pactl unload-module \"$(cat '" + module_file.string() + "')\""));
    ASSERT_TRUE(capture.wait_for_error(5s));
    std::string lowered = capture.error;
    for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lowered.find("device removed"), std::string::npos) << capture.error;
}

TEST(PulseRecordStream, UnknownSourceIsRefused) {
    REQUIRE_TEST_DAEMON();
    Capture capture;
    auto stream = RecordStream::open(capture.params("no_such_source", {}));
    ASSERT_FALSE(stream);
    EXPECT_FALSE(stream.error().empty());
}

TEST(PulseRecordStream, IntegerSamplesScaleAsTheCaptureLayerExpects) {
    struct Case {
        SampleFormat format;
        std::int64_t value;
        float expected;
    };
    const Case cases[] = {
        {SampleFormat::S16, -32768, -32768.0f / 32767.0f},  // slightly below -1
        {SampleFormat::S16, 32767, 1.0f},
        {SampleFormat::S16, 0, 0.0f},
        {SampleFormat::S32, -2147483648LL, -1.0f},
        {SampleFormat::S32, 1073741824, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::uint8_t> bytes;
        if (c.format == SampleFormat::S16) {
            const auto x = static_cast<std::int16_t>(c.value);
            bytes.resize(2);
            std::memcpy(bytes.data(), &x, 2);
        } else {
            const auto x = static_cast<std::int32_t>(c.value);
            bytes.resize(4);
            std::memcpy(bytes.data(), &x, 4);
        }
        std::vector<float> out;
        convert_samples(c.format, bytes, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_FLOAT_EQ(out[0], c.expected);
    }
    EXPECT_LT(-32768.0f / 32767.0f, -1.0f);
}

}  // namespace
}  // namespace platform::pulse
