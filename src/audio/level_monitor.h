#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ipc/forward.h"

namespace platform::pulse {
class RecordStream;
}

// Level bars for the device selector: while on, a task measures each named device and emits
// "audio-levels" every 100 ms with its RMS and peak over that tick (0 for a name that matches
// no device). At most one task runs.
namespace audio::level_monitor {

struct AudioLevelData {
    std::string device_name;
    float rms_level = 0;
    float peak_level = 0;
    bool is_active = false;  // rms_level > 0.1
};

// RMS and peak of one device's capture since the last take(). Lifetime: closes its stream when
// dropped. Thread-safety: the stream's drain thread adds, any thread takes.
class LevelMeter {
public:
    // A meter on the input or output named `device_name`; without a stream when the name
    // matches no device or the stream cannot open (its levels stay 0).
    static std::shared_ptr<LevelMeter> open(const std::string& device_name);
    ~LevelMeter();

    void add(std::span<const float> samples);
    AudioLevelData take();

private:
    explicit LevelMeter(std::string device_name);

    std::string m_name;
    std::unique_ptr<platform::pulse::RecordStream> m_stream;
    std::mutex m_mutex;  // guards the sums
    double m_sum_squares = 0;
    std::uint64_t m_count = 0;
    float m_peak = 0;
};

// Replaces a running task with one for `device_names`.
void start(const ipc::AppHandle& app, std::vector<std::string> device_names);
// The task ends at its next tick.
void stop();
bool is_monitoring();

}  // namespace audio::level_monitor
