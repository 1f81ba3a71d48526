#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

// The unit of audio that travels from capture through the live pipeline to the transcription
// worker and the recording writer.
namespace audio {

enum class DeviceType : std::uint8_t { Microphone = 0, System = 1 };

// "Microphone" or "System", as logs write it.
constexpr std::string_view device_type_name(DeviceType type) {
    return type == DeviceType::Microphone ? "Microphone" : "System";
}

// A chunk whose id is at or above this is a flush signal, not audio.
inline constexpr std::uint64_t kFlushChunkIdFloor = std::numeric_limits<std::uint64_t>::max() - 10;

// One block of mono 32-bit float samples. Fields in wire order; the chunk owns its samples.
struct AudioChunk {
    std::vector<float> data;
    double timestamp = 0.0;  // seconds
    std::uint64_t chunk_id = 0;
    std::uint32_t sample_rate = 0;  // Hz
    DeviceType device_type = DeviceType::Microphone;

    bool is_flush_signal() const { return chunk_id >= kFlushChunkIdFloor; }
};

}  // namespace audio
