#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/speech_model.h"
#include "ml/onnx/tensor.h"
#include "result.h"

namespace ml::onnx {
class Session;
}

namespace audio {

// The bytes of the Silero voice-activity model (ONNX IR 8, opset 16) built into the program.
std::span<const std::byte> silero_model_bytes();

// The Silero voice-activity model on our ONNX runtime, with its recurrent state h and c
// (2 x 1 x 64 each, zero at creation). Lifetime: owns its session.
// Thread-safety: one thread at a time.
class SileroModel final : public SpeechModel {
public:
    ~SileroModel() override;

    // Builds the model session (optimisation level 3, 4 intra-op threads) for frames at
    // `sample_rate`. Errors: the runtime's error text.
    [[nodiscard]] static Result<std::unique_ptr<SileroModel>> create(
        std::span<const std::byte> model_bytes, int64_t sample_rate);

    // One model run: inputs frame [1, N], sr, h, c; then h and c become hn and cn.
    // Errors: the runtime's error text, "Shape mismatch for h_tensor",
    // "Shape mismatch for c_tensor" (h is already replaced when c does not fit).
    [[nodiscard]] Result<float> forward(std::span<const float> frame) override;

private:
    SileroModel() = default;

    std::unique_ptr<ml::onnx::Session> m_session;
    ml::onnx::Tensor m_frame;
    ml::onnx::Tensor m_sample_rate;
    ml::onnx::Tensor m_h;
    ml::onnx::Tensor m_c;
};

}  // namespace audio
