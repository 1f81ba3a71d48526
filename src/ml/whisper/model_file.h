#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ml/whisper/tensor_type.h"
#include "result.h"

namespace ml::whisper {

// The eleven header numbers of a ggml Whisper file, in file order.
struct Hparams {
    int32_t n_vocab = 0;
    int32_t n_audio_ctx = 0;
    int32_t n_audio_state = 0;
    int32_t n_audio_head = 0;
    int32_t n_audio_layer = 0;
    int32_t n_text_ctx = 0;
    int32_t n_text_state = 0;
    int32_t n_text_head = 0;
    int32_t n_text_layer = 0;
    int32_t n_mels = 0;
    int32_t ftype = 0;
};

// One stored tensor; `data` points into the owning ModelFile's bytes.
struct TensorView {
    TensorType type = TensorType::F32;
    int n_dims = 0;
    std::array<int64_t, 4> ne{1, 1, 1, 1};  // ne[0] varies fastest
    const std::byte* data = nullptr;
    int64_t size_bytes = 0;

    int64_t elements() const { return ne[0] * ne[1] * ne[2] * ne[3]; }
    int64_t rows() const { return ne[1] * ne[2] * ne[3]; }
    int64_t row_size() const { return ml::whisper::row_bytes(type, ne[0]); }
    const std::byte* row(int64_t i) const { return data + i * row_size(); }
};

// A parsed ggml Whisper model file held in memory: header, mel filters, the stored
// vocabulary and every tensor in its stored type. Every size read from the file is
// checked against the bytes that remain, so a damaged file gives an error and never an
// out-of-range read or an allocation larger than the file.
// Lifetime: tensor views live as long as the ModelFile. Thread-safety: immutable, any thread.
class ModelFile {
public:
    static constexpr uint32_t kMagic = 0x67676d6c;

    // Errors: "read model file: <cause>", "model file: <what is wrong>".
    [[nodiscard]] static Result<std::unique_ptr<ModelFile>> open(const std::filesystem::path& path);
    // Parses bytes already in memory; takes ownership of them.
    [[nodiscard]] static Result<std::unique_ptr<ModelFile>> parse(std::vector<std::byte> bytes);

    const Hparams& hparams() const { return m_hparams; }
    int n_mel_filters() const { return m_n_mel; }
    int n_fft_bins() const { return m_n_fft; }
    // Row-major [n_mel][n_fft].
    std::span<const float> mel_filters() const { return m_filters; }
    // The stored tokens' bytes (not necessarily UTF-8); fewer than n_vocab.
    const std::vector<std::string>& tokens() const { return m_tokens; }
    const std::map<std::string, TensorView, std::less<>>& tensors() const { return m_tensors; }
    int64_t size_bytes() const { return static_cast<int64_t>(m_bytes.size()); }
    // Null when the file has no tensor of that name.
    const TensorView* find(std::string_view name) const;

private:
    ModelFile() = default;

    std::vector<std::byte> m_bytes;
    Hparams m_hparams;
    int m_n_mel = 0;
    int m_n_fft = 0;
    std::vector<float> m_filters;
    std::vector<std::string> m_tokens;
    std::map<std::string, TensorView, std::less<>> m_tensors;
};

}  // namespace ml::whisper
