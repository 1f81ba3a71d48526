#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ml/onnx/tensor.h"

namespace ml::onnx {
class Session;
}

namespace parakeet_engine {

// The model layer's error; text() is what it displays.
struct ParakeetError {
    enum class Kind { Runtime, Io, Shape, InputNotFound, OutputNotFound, TensorShape };
    Kind kind;
    std::string detail;  // the runtime's message, a name, or the I/O cause (never displayed)

    std::string text() const;
};

template <class T>
using ParakeetResult = std::expected<T, ParakeetError>;

// vocab.txt: "<token> <id>" lines; "▁" becomes a space; ids the file never names hold "".
struct Vocabulary {
    std::vector<std::string> tokens;  // by id
    int32_t blank_idx = -1;           // the id of "<blk>"; -1 when the file has none
};
Vocabulary parse_vocabulary(std::string_view text);

// The two LSTM state arrays of the decoder-joint network, each [layers, 1, hidden].
struct DecoderState {
    ml::onnx::Tensor state_1, state_2;
};

struct StepResult {
    std::vector<float> logits;  // one row: the vocabulary's logits, then any duration logits
    DecoderState state;
};

// What the greedy decoder needs of a model: the vocabulary and one decoder-joint step.
// ParakeetModel is one; tests give tables.
class DecoderJoint {
public:
    virtual ~DecoderJoint() = default;
    virtual std::size_t vocab_size() const = 0;
    virtual int32_t blank_idx() const = 0;
    virtual const std::vector<std::string>& vocab() const = 0;
    virtual ParakeetResult<DecoderState> create_decoder_state() const = 0;
    virtual ParakeetResult<StepResult> decode_step(const std::vector<int32_t>& emitted,
                                                   const DecoderState& state,
                                                   std::span<const float> frame) = 0;
};

// One loaded Parakeet model: the preprocessor, encoder and decoder-joint sessions of one model
// folder and its vocabulary. Immutable after construction. Inference needs exclusive use (the
// sessions keep buffers), which the engine's model lock gives.
class ParakeetModel final : public DecoderJoint {
public:
    // Opens encoder-model[.int8].onnx, decoder_joint-model[.int8].onnx (each int8 file when
    // `quantized` and present, else the full-precision one), nemo128.onnx and vocab.txt.
    // `threads`: intra-op threads of each session.
    static ParakeetResult<std::unique_ptr<ParakeetModel>> open(const std::filesystem::path& dir,
                                                               bool quantized, int threads = 1);
    ~ParakeetModel() override;

    std::size_t vocab_size() const override { return m_vocab.tokens.size(); }
    int32_t blank_idx() const override { return m_vocab.blank_idx; }
    const std::vector<std::string>& vocab() const override { return m_vocab.tokens; }

    // waveforms [batch, samples] float, lengths [batch] int64 -> features, feature lengths.
    ParakeetResult<std::pair<ml::onnx::Tensor, ml::onnx::Tensor>> preprocess(
        const ml::onnx::Tensor& waveforms, const ml::onnx::Tensor& lengths);
    // -> encoder output [batch, T, D] (axes 1 and 2 of the network's output swapped) and the
    // encoded lengths [batch].
    ParakeetResult<std::pair<ml::onnx::Tensor, ml::onnx::Tensor>> encode(
        const ml::onnx::Tensor& features, const ml::onnx::Tensor& lengths);
    // One step: the last emitted token (blank when none) against one encoder frame.
    ParakeetResult<StepResult> decode_step(const std::vector<int32_t>& emitted,
                                           const DecoderState& state,
                                           std::span<const float> frame) override;
    // Zeros of [declared dim 0, 1, declared dim 2] for both state inputs.
    ParakeetResult<DecoderState> create_decoder_state() const override;

private:
    ParakeetModel() = default;

    std::unique_ptr<ml::onnx::Session> m_encoder, m_decoder_joint, m_preprocessor;
    Vocabulary m_vocab;
    // Step inputs, reused across steps.
    ml::onnx::Tensor m_frame, m_targets, m_target_length;
};

}  // namespace parakeet_engine
