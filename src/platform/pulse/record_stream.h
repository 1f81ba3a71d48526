#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pulse/server_info.h"
#include "result.h"

// One capture stream from the sound server, with its own context and main loop thread. The
// server's read callback only copies into a preallocated SPSC ring (131,072 samples) and wakes
// the stream's drain thread, which converts to float32 and hands the samples on. The stream
// never follows its device elsewhere (device recovery decides moves): a device that goes away
// ends it with an error text naming the removal.
// Lifetime: open() to destruction; the destructor stops the server's side first, then the
// drain thread. Thread-safety: one owner; callbacks run on the drain thread.
namespace platform::pulse {

struct RecordStreamParams {
    std::string source_name;  // the server's source name (a sink's monitor for output)
    // S16, S32 and Float32 are delivered as they are; other formats are asked for as Float32.
    SampleSpec spec;
    // Samples (not frames) per hand-off; 0 hands on whatever has arrived.
    std::size_t block_samples = 0;
    std::string stream_name = "Murnavel capture";
    // Interleaved float samples: s16 ÷ 32767, s32 × 2^-31, float as is.
    std::function<void(std::span<const float>)> on_samples;
    // The stream failed or its device was removed.
    std::function<void(std::string_view)> on_error;
};

class RecordStream {
public:
    static constexpr std::size_t kRingSamples = 131072;

    // Connects and waits until the stream records. Errors: the server's text.
    [[nodiscard]] static Result<std::unique_ptr<RecordStream>> open(RecordStreamParams params);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // The format actually recorded.
    SampleSpec spec() const;

private:
    struct Impl;
    explicit RecordStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Converts interleaved samples of `format` (S16, S32 or Float32) to float32.
void convert_samples(SampleFormat format, std::span<const std::uint8_t> bytes,
                     std::vector<float>& out);

}  // namespace platform::pulse
