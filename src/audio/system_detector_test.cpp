#include "audio/system_detector.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

using platform::pulse::ServerSnapshot;
using platform::pulse::SinkInfo;
using platform::pulse::StreamInfo;

StreamInfo playback(std::uint32_t sink, const char* app, const char* pid, bool corked) {
    StreamInfo s;
    s.device_index = sink;
    s.application_name = app;
    s.process_id = pid;
    s.corked = corked;
    return s;
}

ServerSnapshot server(std::vector<StreamInfo> inputs, const char* default_sink = "speakers") {
    ServerSnapshot snapshot;
    SinkInfo speakers;
    speakers.index = 0;
    speakers.name = "speakers";
    SinkInfo headphones;
    headphones.index = 1;
    headphones.name = "headphones";
    snapshot.sinks = {speakers, headphones};
    snapshot.default_sink = default_sink;
    snapshot.sink_inputs = std::move(inputs);
    return snapshot;
}

TEST(SystemAudioDetector, RunningMeansAnUncorkedStreamOnTheDefaultSink) {
    struct Case {
        const char* name;
        ServerSnapshot snapshot;
        bool running;
        std::vector<std::string> apps;
    };
    const Case cases[] = {
        {"nothing plays", server({}), false, {}},
        {"playing on the default", server({playback(0, "paplay", "42", false)}), true, {"paplay"}},
        {"corked", server({playback(0, "paplay", "42", true)}), false, {}},
        {"playing elsewhere", server({playback(1, "Player", "7", false)}), false, {"Player"}},
        {"default moved to it",
         server({playback(1, "Player", "7", false)}, "headphones"),
         true,
         {"Player"}},
        {"nameless",
         server({playback(0, "", "99", false), playback(0, "b", "1", false)}),
         true,
         {"Process 99", "b"}},
        {"no default sink", server({playback(0, "paplay", "42", false)}, ""), false, {"paplay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_output_running(c.snapshot), c.running);
        EXPECT_EQ(list_system_audio_using_apps(c.snapshot), c.apps);
    }
}

}  // namespace
}  // namespace audio
