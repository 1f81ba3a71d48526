/*
 * Generates benchmark models: GGUF files with fixed transformer dimensions, quantized random
 * weights and a tokenizer that is either placeholder pieces or copied from another GGUF file.
 * write_qwen_model fixes the order of writing: header keys, then tokenizer keys, then every tensor
 * through add_qwen_tensors. That function hands each weight matrix's name and shape to a callback,
 * which draws its blocks with random_matrix. All matrices share one mt19937 seeded with a
 * constant, so the tensor order decides which random bytes each matrix gets. qwen_model writes the
 * file to a temporary path, loads it through gguf::Model and deletes the file.
 */
#include "ml/bench/qwen_model.h"

#include <cstring>
#include <string>

#include "ml/gguf/blocks.h"
#include "ml/gguf/gguf_file.h"
#include "ml/gguf/gguf_writer.h"
#include "ml/gguf/model.h"

namespace ml::bench {
namespace {

using gguf::TensorType;

// Fills rows·cols/kQKK Q4_K blocks with random bytes and then overwrites each block's d and dmin
// with fixed half-precision scales; every other byte of a block stays random. For example,
// 2048×2048 values give 4194304/256 = 16384 blocks.
std::vector<uint8_t> random_q4_k(size_t rows, size_t cols, std::mt19937& rng) {
    // Integer division: the product rows·cols must be a multiple of kQKK, or the remainder gets no
    // block. For every shape add_qwen_tensors passes, the product divides evenly (11008 = 43·256).
    std::vector<uint8_t> data(rows * cols / gguf::kQKK * sizeof(gguf::BlockQ4_K));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    auto* blocks = reinterpret_cast<gguf::BlockQ4_K*>(data.data());
    for (size_t i = 0; i < data.size() / sizeof(gguf::BlockQ4_K); ++i) {
        blocks[i].d = fp32_to_fp16(0.0005f);
        blocks[i].dmin = fp32_to_fp16(0.004f);
    }
    return data;
}

// Same as random_q4_k for Q6_K, with one fixed d per block.
std::vector<uint8_t> random_q6_k(size_t rows, size_t cols, std::mt19937& rng) {
    std::vector<uint8_t> data(rows * cols / gguf::kQKK * sizeof(gguf::BlockQ6_K));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    auto* blocks = reinterpret_cast<gguf::BlockQ6_K*>(data.data());
    for (size_t i = 0; i < data.size() / sizeof(gguf::BlockQ6_K); ++i) {
        blocks[i].d = fp32_to_fp16(0.0002f);
        // Each scale is rng() % 16 + 8, so it lies in [8, 23] and is never zero or negative. These
        // draws advance the shared generator, which changes the bytes of every later matrix.
        for (auto& s : blocks[i].scales) s = static_cast<int8_t>(rng() % 16 + 8);
    }
    return data;
}

// Blocks of 32 with random values and the scale d.
template <class Block>
std::vector<uint8_t> random_32(size_t rows, size_t cols, float d, std::mt19937& rng) {
    // Same division rule as random_q4_k, with kQK-value blocks; used for Q8_0 and Q4_0.
    std::vector<uint8_t> data(rows * cols / gguf::kQK * sizeof(Block));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    auto* blocks = reinterpret_cast<Block*>(data.data());
    for (size_t i = 0; i < data.size() / sizeof(Block); ++i) blocks[i].d = fp32_to_fp16(d);
    return data;
}

// n float32 copies of `value` as raw bytes in host byte order, used as F32 tensor data.
std::vector<uint8_t> floats(size_t n, float value) {
    std::vector<uint8_t> out(n * 4);
    for (size_t i = 0; i < n; ++i) std::memcpy(&out[i * 4], &value, 4);
    return out;
}

// The tokenizer keys of `source`, its token list (and the lists beside it) padded to the full
// vocabulary with copies of its plain tokens: a copy decodes to the same text, and since a
// later duplicate takes the text's id, a text still tokenizes into as many tokens as with the
// source alone (only the ids differ). So a prompt has the source's length in tokens, and a
// generated reply reads back at about one token a token.
Result<void> copy_tokenizer(gguf::GgufWriter& w, const std::filesystem::path& source) {
    // A failure to open the file is returned with the "qwen model: " prefix.
    auto file = gguf::GgufFile::open(source);
    if (!file) return error("qwen model: " + file.error());
    auto tokens = (*file)->get_array("tokenizer.ggml.tokens");
    auto types = (*file)->get_array("tokenizer.ggml.token_type");
    // Both arrays must exist, have equal lengths and hold no more than kQwenVocab entries, because
    // padding only adds entries up to kQwenVocab.
    if (!tokens || !*tokens || !types || !*types || (*types)->size() != (*tokens)->size() ||
        (*tokens)->size() > kQwenVocab)
        return error("qwen model: no usable token list in " + source.string());
    const size_t n_tokens = (*tokens)->size();
    std::vector<size_t> plain;  // the source's normal tokens, copied in turn
    for (size_t i = 0; i < n_tokens; ++i)
        if ((**types)[i].as_int() == 1) plain.push_back(i);
    // The check also keeps the modulo in `padded` from dividing by zero.
    if (plain.empty()) return error("qwen model: no plain tokens in " + source.string());
    // Index i below n_tokens maps to itself; later indices cycle through the plain tokens. With
    // n_tokens = 100 and plain = {5, 7}, i = 100 reads item 5, 101 reads 7 and 102 reads 5 again.
    auto padded = [&](const gguf::Value& value, size_t i) -> const gguf::Value& {
        const auto& items = *value.as_array();
        return items[i < n_tokens ? i : plain[(i - n_tokens) % plain.size()]];
    };
    for (const auto& [key, value] : (*file)->metadata()) {
        // Keys outside the tokenizer group are not copied.
        if (!key.starts_with("tokenizer.")) continue;
        if (const auto* text = value.as_string()) {
            w.add_string(key, *text);
        } else if (value.type == gguf::ValueType::Bool) {
            w.add_bool(key, std::get<bool>(value.data));
        } else if (value.is_integer()) {
            // Integers are written as uint32; a value that as_uint cannot give becomes 0.
            w.add_uint32(key, static_cast<uint32_t>(value.as_uint().value_or(0)));
        } else if (const auto* items = value.as_array()) {
            // An array with exactly n_tokens entries is taken as a per-token list and extended to
            // kQwenVocab. Other arrays keep their own length.
            const size_t n = items->size() == n_tokens ? kQwenVocab : items->size();
            if (value.element_type == gguf::ValueType::String) {
                std::vector<std::string> out;
                for (size_t i = 0; i < n; ++i) out.push_back(*padded(value, i).as_string());
                w.add_string_array(key, out);
            } else if (value.element_type == gguf::ValueType::Float32) {
                std::vector<float> out;
                for (size_t i = 0; i < n; ++i)
                    out.push_back(static_cast<float>(padded(value, i).as_float().value_or(0)));
                w.add_float32_array(key, out);
            } else {
                std::vector<int32_t> out;
                for (size_t i = 0; i < n; ++i)
                    out.push_back(static_cast<int32_t>(padded(value, i).as_int().value_or(0)));
                w.add_int32_array(key, out);
            }
        }
    }
    return {};
}

}  // namespace

// Every value other than Q8_0 and Q4_0 is named Q4_K_M.
const char* mix_name(Mix mix) {
    switch (mix) {
        case Mix::Q8_0:
            return "Q8_0";
        case Mix::Q4_0:
            return "Q4_0";
        default:
            return "Q4_K_M";
    }
}

// `more_bits` matters only for Q4_K_M, where it picks Q6_K over Q4_K. The Q8_0 and Q4_0 mixes use
// one type and one fixed scale for every matrix.
Matrix random_matrix(Mix mix, bool more_bits, size_t rows, size_t cols, std::mt19937& rng) {
    switch (mix) {
        case Mix::Q8_0:
            return {TensorType::Q8_0, random_32<gguf::BlockQ8_0>(rows, cols, 0.0007f, rng)};
        case Mix::Q4_0:
            return {TensorType::Q4_0, random_32<gguf::BlockQ4_0>(rows, cols, 0.01f, rng)};
        default:
            if (more_bits) return {TensorType::Q6_K, random_q6_k(rows, cols, rng)};
            return {TensorType::Q4_K, random_q4_k(rows, cols, rng)};
    }
}

// The RoPE base and the RMS norm epsilon are fixed values; only the context length varies.
void add_qwen_header(gguf::GgufWriter& w, uint32_t context_length) {
    w.add_string("general.architecture", "qwen2");
    w.add_uint32("qwen2.context_length", context_length);
    w.add_uint32("qwen2.embedding_length", kQwenEmbd);
    w.add_uint32("qwen2.block_count", kQwenLayers);
    w.add_uint32("qwen2.feed_forward_length", kQwenFf);
    w.add_uint32("qwen2.attention.head_count", kQwenHeads);
    w.add_uint32("qwen2.attention.head_count_kv", kQwenHeadsKv);
    w.add_float32("qwen2.rope.freq_base", 1000000.0f);
    w.add_float32("qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
}

// The pieces "t0", "t1", … are all distinct, and no merges or template are written.
void add_placeholder_tokens(gguf::GgufWriter& w) {
    w.add_string("tokenizer.ggml.model", "llama");
    std::vector<std::string> tokens(kQwenVocab);
    for (size_t i = 0; i < kQwenVocab; ++i) tokens[i] = "t" + std::to_string(i);
    w.add_string_array("tokenizer.ggml.tokens", tokens);
}

// The sink receives (name, cols, rows), with cols the first GGUF dimension. The embedding comes
// first and is always marked for more bits.
void add_qwen_tensors(gguf::GgufWriter& w, const MatrixSink& add_matrix) {
    add_matrix("token_embd.weight", kQwenEmbd, kQwenVocab, true);
    w.add_tensor("output_norm.weight", TensorType::F32, {kQwenEmbd}, floats(kQwenEmbd, 1.0f));
    // 2 shared KV heads × 128 = 256, the output width of attn_k and attn_v.
    const uint32_t kv = kQwenHeadsKv * kQwenHeadDim;
    for (uint32_t l = 0; l < kQwenLayers; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        // Even layers (0, 2, …, 34, so 18 of the 36) keep attn_v and ffn_down at more bits.
        const bool more_bits = l % 2 == 0;
        w.add_tensor(p + "attn_norm.weight", TensorType::F32, {kQwenEmbd}, floats(kQwenEmbd, 1.0f));
        w.add_tensor(p + "ffn_norm.weight", TensorType::F32, {kQwenEmbd}, floats(kQwenEmbd, 1.0f));
        add_matrix(p + "attn_q.weight", kQwenEmbd, kQwenEmbd, false);
        add_matrix(p + "attn_k.weight", kQwenEmbd, kv, false);
        add_matrix(p + "attn_v.weight", kQwenEmbd, kv, more_bits);
        add_matrix(p + "attn_output.weight", kQwenEmbd, kQwenEmbd, false);
        add_matrix(p + "ffn_gate.weight", kQwenEmbd, kQwenFf, false);
        add_matrix(p + "ffn_up.weight", kQwenEmbd, kQwenFf, false);
        add_matrix(p + "ffn_down.weight", kQwenFf, kQwenEmbd, more_bits);
        // The biases, like the norms, are constants, so only the weight matrices take random
        // draws.
        w.add_tensor(p + "attn_q.bias", TensorType::F32, {kQwenEmbd}, floats(kQwenEmbd, 0.01f));
        w.add_tensor(p + "attn_k.bias", TensorType::F32, {kv}, floats(kv, 0.01f));
        w.add_tensor(p + "attn_v.bias", TensorType::F32, {kv}, floats(kv, 0.01f));
    }
}

Result<void> write_qwen_model(const std::filesystem::path& path, const QwenModelOptions& options) {
    // A fixed seed, so the same options give the same bytes.
    std::mt19937 rng(20251215);
    gguf::GgufWriter w;
    add_qwen_header(w, options.context_length);
    if (options.tokenizer_from.empty()) {
        add_placeholder_tokens(w);
    } else {
        // TRY returns the copy's error before any tensor is added.
        TRY(copy_tokenizer(w, options.tokenizer_from));
    }
    // random_matrix takes (rows, cols), but the GGUF shape is written as {cols, rows}.
    add_qwen_tensors(w, [&](const std::string& name, uint32_t cols, uint32_t rows, bool more_bits) {
        Matrix m = random_matrix(options.mix, more_bits, rows, cols, rng);
        w.add_tensor(name, m.type, {cols, rows}, std::move(m.data));
    });
    // Writer errors are returned unchanged.
    return w.write(path);
}

Result<std::unique_ptr<gguf::Model>> qwen_model(const QwenModelOptions& options) {
    // A random file name keeps runs that happen at the same time from writing to the same path.
    const auto path = std::filesystem::temp_directory_path() /
                      ("murnavel-bench-" + std::to_string(std::random_device{}()) + ".gguf");
    // A failed write may leave a partial file, so the file is removed before the error is
    // returned.
    if (auto written = write_qwen_model(path, options); !written) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::unexpected(written.error());
    }
    // The load result, success or error, is returned after the file is removed.
    auto model = gguf::Model::load(path);
    // The mapping keeps the data; the 2 GB file need not outlive the run.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return model;
}

}  // namespace ml::bench
