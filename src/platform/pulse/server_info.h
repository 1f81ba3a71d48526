#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the sound server reports about its devices and streams, as plain values.
namespace platform::pulse {

enum class SampleFormat : std::uint8_t { U8, S16, S24, S24In32, S32, Float32, ALaw, ULaw, Other };

// The capture layer's name of a format: "U8", "I16", "I24", "I24_32", "I32", "F32", "ALAW",
// "ULAW", "UNKNOWN".
std::string_view sample_format_name(SampleFormat format);

struct SampleSpec {
    SampleFormat format = SampleFormat::Float32;
    std::uint32_t rate = 48000;
    std::uint8_t channels = 1;
};

struct SinkInfo {
    std::uint32_t index = 0;
    std::string name;  // the server's name
    std::string description;
    SampleSpec spec;
    std::string monitor_source_name;
    std::string bus;  // "device.bus"; empty when unset
};

struct SourceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    SampleSpec spec;
    std::optional<std::uint32_t> monitor_of_sink;  // set for a sink's monitor
    std::string bus;
};

// A sink-input (playback) or source-output (recording) stream.
struct StreamInfo {
    std::uint32_t index = 0;
    std::uint32_t device_index = 0;  // the sink or source it plays to or records from
    std::string application_name;
    std::string application_id;
    std::string process_id;
    std::string process_binary;
    std::optional<std::uint32_t> client;
    std::optional<std::uint32_t> owner_module;
    bool corked = false;
};

struct ServerSnapshot {
    std::string default_sink;  // server names; empty when none
    std::string default_source;
    std::vector<SinkInfo> sinks;
    std::vector<SourceInfo> sources;
    std::vector<StreamInfo> sink_inputs;
    std::vector<StreamInfo> source_outputs;

    const SinkInfo* find_sink(std::string_view name) const;
    const SourceInfo* find_source(std::string_view name) const;
};

}  // namespace platform::pulse
