#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "result.h"

// A persistent mono resampler for one capture stream: successive blocks are converted as one
// continuous signal, so block edges leave no artefacts. The output lags the input by the
// filter's delay. Thread-safety: one stream, one thread.
namespace audio {

class StreamResampler {
public:
    ~StreamResampler();

    // Quality follows resample_quality() for the ratio. Requires: rates above 0.
    // Errors: "create resampler: <cause>".
    [[nodiscard]] static Result<std::unique_ptr<StreamResampler>> create(std::uint32_t source_rate,
                                                                         std::uint32_t target_rate);

    // Converts `samples` and appends what the filter releases to `out`.
    // Errors: "resample: <cause>".
    [[nodiscard]] Result<void> process(std::span<const float> samples, std::vector<float>& out);

private:
    struct Handle;
    StreamResampler(std::unique_ptr<Handle> handle, double ratio);

    std::unique_ptr<Handle> m_handle;
    double m_ratio;
};

}  // namespace audio
