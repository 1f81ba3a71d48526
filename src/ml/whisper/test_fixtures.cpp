#include "ml/whisper/test_fixtures.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "ml/whisper/context.h"
#include "ml/whisper/logits_filter.h"
#include "ml/whisper/state.h"
#include "testing/test_paths.h"

namespace ml::whisper::testing {
namespace {

// Appends ggml tensors: random, given or zero values.
class Writer {
public:
    explicit Writer(std::vector<std::byte>& out) : m_out(out) {}
    void i32(int32_t v) { put(&v, 4); }
    void put(const void* p, size_t n) {
        const auto* b = static_cast<const std::byte*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    void tensor(const std::string& name, std::vector<int32_t> ne, TensorType type,
                std::mt19937& rng) {
        std::normal_distribution<float> normal(0.0f, 0.05f);
        std::vector<float> values(static_cast<size_t>(elements(ne)));
        for (float& v : values) v = normal(rng);
        tensor(name, std::move(ne), type, values);
    }
    void tensor(const std::string& name, std::vector<int32_t> ne, TensorType type,
                const std::vector<float>& values) {
        header(name, ne, type);
        if (type == TensorType::Q5_0) return q5_0(values);
        for (float v : values) {
            if (type == TensorType::F16) {
                const uint16_t h = fp32_to_fp16(v);
                put(&h, 2);
            } else {
                put(&v, 4);
            }
        }
    }
    // Zero is all-zero bytes in f16 and f32 alike.
    void zeros(const std::string& name, std::vector<int32_t> ne, TensorType type) {
        header(name, ne, type);
        m_out.resize(m_out.size() +
                     static_cast<size_t>(elements(ne)) * (type == TensorType::F16 ? 2 : 4));
    }

private:
    static int64_t elements(const std::vector<int32_t>& ne) {
        int64_t n = 1;
        for (int32_t e : ne) n *= e;
        return n;
    }
    void header(const std::string& name, const std::vector<int32_t>& ne, TensorType type) {
        i32(static_cast<int32_t>(ne.size()));
        i32(static_cast<int32_t>(name.size()));
        i32(static_cast<int32_t>(type));
        for (int32_t e : ne) i32(e);
        put(name.data(), name.size());
    }

    // q5_0 blocks: scale from the value of largest magnitude, 5-bit codes around 16.
    void q5_0(const std::vector<float>& values) {
        for (size_t b = 0; b < values.size() / 32; ++b) {
            const float* x = values.data() + b * 32;
            float max = 0.0f;
            for (int j = 0; j < 32; ++j)
                if (std::abs(x[j]) > std::abs(max)) max = x[j];
            const float d = max / -16.0f;
            const float id = d != 0.0f ? 1.0f / d : 0.0f;
            uint8_t qs[16] = {};
            uint32_t qh = 0;
            for (int j = 0; j < 16; ++j) {
                const int lo = std::min(31, static_cast<int>(x[j] * id + 16.5f));
                const int hi = std::min(31, static_cast<int>(x[j + 16] * id + 16.5f));
                qs[j] = static_cast<uint8_t>((lo & 15) | (hi & 15) << 4);
                qh |= static_cast<uint32_t>(lo >> 4) << j | static_cast<uint32_t>(hi >> 4)
                                                                << (j + 16);
            }
            const uint16_t hd = fp32_to_fp16(d);
            put(&hd, 2);
            put(&qh, 4);
            put(qs, 16);
        }
    }

private:
    std::vector<std::byte>& m_out;
};

}  // namespace

std::optional<std::filesystem::path> fixture_dir() {
    auto dir = testing_support::fixtures_dir() / "whisper";
    if (!std::filesystem::exists(dir / "micro-f16.bin")) return std::nullopt;
    return dir;
}

std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

std::vector<float> read_f32(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

namespace {

using Emit = std::function<void(const std::string& name, std::vector<int32_t> ne, TensorType)>;

// Every tensor of a model of `d` in OpenAI Whisper's state-dict order, with its extents
// (fastest first) and stored type.
void for_each_tensor(const RandomDims& d, int32_t n_vocab, const Emit& emit) {
    const int n = d.n_state;
    auto linear = [&](const std::string& name, int n_in, int n_out, bool bias) {
        emit(name + ".weight", {n_in, n_out}, d.matrices);
        if (bias) emit(name + ".bias", {n_out}, TensorType::F32);
    };
    auto norm = [&](const std::string& name) {
        emit(name + ".weight", {n}, TensorType::F32);
        emit(name + ".bias", {n}, TensorType::F32);
    };
    auto attention = [&](const std::string& p) {
        linear(p + ".query", n, n, true);
        linear(p + ".key", n, n, false);
        linear(p + ".value", n, n, true);
        linear(p + ".out", n, n, true);
    };
    emit("encoder.positional_embedding", {n, 1500}, TensorType::F32);
    emit("encoder.conv1.weight", {3, 80, n}, TensorType::F16);
    emit("encoder.conv1.bias", {1, n}, TensorType::F32);
    emit("encoder.conv2.weight", {3, n, n}, TensorType::F16);
    emit("encoder.conv2.bias", {1, n}, TensorType::F32);
    for (int l = 0; l < d.n_layer; ++l) {
        const std::string p = "encoder.blocks." + std::to_string(l) + ".";
        attention(p + "attn");
        norm(p + "attn_ln");
        linear(p + "mlp.0", n, 4 * n, true);
        linear(p + "mlp.2", 4 * n, n, true);
        norm(p + "mlp_ln");
    }
    norm("encoder.ln_post");
    emit("decoder.positional_embedding", {n, 448}, TensorType::F32);
    emit("decoder.token_embedding.weight", {n, n_vocab}, d.matrices);
    for (int l = 0; l < d.n_layer; ++l) {
        const std::string p = "decoder.blocks." + std::to_string(l) + ".";
        attention(p + "attn");
        norm(p + "attn_ln");
        attention(p + "cross_attn");
        norm(p + "cross_attn_ln");
        linear(p + "mlp.0", n, 4 * n, true);
        linear(p + "mlp.2", 4 * n, n, true);
        norm(p + "mlp_ln");
    }
    norm("decoder.ln");
}

// The header file's bytes with the hyper-parameters of `d`; empty when it cannot be read.
std::vector<std::byte> header_bytes(const std::filesystem::path& header_file, const RandomDims& d,
                                    int32_t& n_vocab) {
    auto bytes = read_bytes(header_file);
    if (bytes.size() < 48) return {};
    std::memcpy(&n_vocab, bytes.data() + 4, 4);
    const int32_t hparams[11] = {n_vocab,   1500,     d.n_state, d.n_head, d.n_layer, 448,
                                 d.n_state, d.n_head, d.n_layer, 80,       1};
    std::memcpy(bytes.data() + 4, hparams, sizeof hparams);
    return bytes;
}

// The sentence as tokens: each word with its leading space, spelled by the longest stored
// tokens from its start.
Result<std::vector<Token>> spell(const Vocabulary& vocabulary, std::string_view sentence) {
    std::vector<Token> tokens;
    size_t at = 0;
    while (at < sentence.size()) {
        while (at < sentence.size() && sentence[at] == ' ') ++at;
        if (at == sentence.size()) break;
        const size_t end = std::min(sentence.find(' ', at), sentence.size());
        const std::string word = " " + std::string(sentence.substr(at, end - at));
        for (size_t i = 0; i < word.size();) {
            size_t j = word.size();
            std::optional<Token> token;
            for (; j > i && !(token = vocabulary.find(word.substr(i, j - i))); --j) {
            }
            if (!token) return error("sentence model: no token spells \"" + word.substr(i) + "\"");
            tokens.push_back(*token);
            i = j;
        }
        at = end;
    }
    if (tokens.empty()) return error("sentence model: empty sentence");
    return tokens;
}

}  // namespace

std::vector<std::byte> random_model_bytes(const std::filesystem::path& header_file,
                                          const RandomDims& d, uint32_t seed) {
    int32_t n_vocab = 0;
    auto bytes = header_bytes(header_file, d, n_vocab);
    if (bytes.empty()) return {};
    Writer w(bytes);
    std::mt19937 rng(seed);
    for_each_tensor(d, n_vocab,
                    [&](const std::string& name, std::vector<int32_t> ne, TensorType type) {
                        w.tensor(name, std::move(ne), type, rng);
                    });
    return bytes;
}

Result<SentenceModel> sentence_model(const std::filesystem::path& header_file,
                                     std::string_view sentence, const RandomDims& dims) {
    constexpr float kPositionScale = 1000.0f;
    constexpr float kWanted = 2.0f;    // a logit of about 39
    constexpr float kFallback = 1.0f;  // about 20
    constexpr float kPushDown = 2.0f;  // about -39
    const RandomDims d{dims.n_state, dims.n_head, dims.n_layer, TensorType::F16};
    int32_t n_vocab = 0;
    auto bytes = header_bytes(header_file, d, n_vocab);
    if (bytes.empty()) return error("sentence model: cannot read " + header_file.string());
    auto header = ModelFile::parse(std::vector<std::byte>(bytes));
    if (!header) return error("sentence model: " + header.error());
    const Vocabulary vocabulary((*header)->tokens(), n_vocab);
    if (!vocabulary.is_multilingual()) return error("sentence model: needs a multilingual header");

    SentenceModel model;
    model.tokens = TRY(spell(vocabulary, sentence));
    // The decoder's own rules, with the settings of live transcription, must let every token
    // of the sentence through.
    FullParams params;
    params.no_timestamps = true;
    params.suppress_blank = true;
    params.suppress_nst = true;
    const LogitsFilter filter(vocabulary, params);
    std::vector<float> logits(static_cast<size_t>(n_vocab));
    for (size_t i = 0; i < model.tokens.size(); ++i) {
        std::fill(logits.begin(), logits.end(), 0.0f);
        filter.apply(std::span(model.tokens.data(), i), logits);
        if (logits[static_cast<size_t>(model.tokens[i])] == -INFINITY)
            return error("sentence model: the decoder suppresses \"" +
                         vocabulary.text(model.tokens[i]) + "\"");
    }

    // Positions: 0 language, 1 task (forced), 2 first timestamp, the sentence from 3, then the
    // closing timestamp and the end.
    const int first = 3;
    const int closing = first + static_cast<int>(model.tokens.size());
    const int end = closing + 1;
    const int n = d.n_state;
    if (end >= n) return error("sentence model: sentence too long");
    std::vector<float> positions(static_cast<size_t>(n) * 448, 0.0f);
    for (int p = 0; p < 448; ++p)
        positions[static_cast<size_t>(p) * n + std::min(p, end)] = kPositionScale;
    std::vector<float> embedding(static_cast<size_t>(n) * n_vocab, 0.0f);
    auto add = [&](Token token, int direction, float value) {
        embedding[static_cast<size_t>(token) * n + direction] += value;
    };
    add(vocabulary.language_token(0), 0, kWanted);
    add(vocabulary.timestamp_begin(), 2, kWanted);
    for (size_t i = 0; i < model.tokens.size(); ++i)
        add(model.tokens[i], first + static_cast<int>(i), kWanted);
    add(vocabulary.timestamp_begin() + 1500, closing, kWanted);
    add(vocabulary.eot(), closing, kFallback);
    add(vocabulary.eot(), end, kWanted);
    for (int p = first; p < closing; ++p) {
        add(vocabulary.eot(), p, -kPushDown);
        for (Token t = vocabulary.timestamp_begin(); t < n_vocab; ++t) add(t, p, -kPushDown);
    }

    Writer w(bytes);
    for_each_tensor(d, n_vocab,
                    [&](const std::string& name, std::vector<int32_t> ne, TensorType type) {
                        if (name == "decoder.positional_embedding")
                            w.tensor(name, std::move(ne), type, positions);
                        else if (name == "decoder.token_embedding.weight")
                            w.tensor(name, std::move(ne), type, embedding);
                        else if (name.ends_with("ln.weight") || name.ends_with("ln_post.weight"))
                            w.tensor(name, ne, type, std::vector<float>(ne[0], 1.0f));
                        else
                            w.zeros(name, std::move(ne), type);
                    });
    model.bytes = std::move(bytes);
    return model;
}

std::vector<std::byte> random_model_bytes(const RandomDims& dims, uint32_t seed) {
    auto dir = fixture_dir();
    if (!dir) return {};
    return random_model_bytes(*dir / "for-tests-ggml-tiny.bin", dims, seed);
}

std::unique_ptr<Context> random_model(const std::filesystem::path& header_file,
                                      const RandomDims& dims) {
    auto bytes = random_model_bytes(header_file, dims);
    if (bytes.empty()) return nullptr;
    auto model = ModelFile::parse(std::move(bytes));
    if (!model) return nullptr;
    auto context = Context::from_model(std::move(*model));
    return context ? std::move(*context) : nullptr;
}

}  // namespace ml::whisper::testing
