/*
 * Loads a Whisper model into a Context by binding each tensor the model needs, by name, to the
 * weight structures and checking every shape against the header. Binder finds tensors and
 * dequantizes small ones (biases, norms, positions) into float vectors. Matrices stay views into
 * the file, except unaligned F32 matrices, which are copied into a deque that keeps their
 * addresses stable. from_file opens the file. from_model builds the vocabulary and then calls
 * bind, which walks the encoder and decoder blocks and ends with size checks.
 */
#include "ml/whisper/context.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "ml/whisper/detail/kernels.h"

namespace ml::whisper {
namespace {

// Holds references to the model and to the deque that receives aligned copies, so both must
// outlive every view it returns.
class Binder {
public:
    Binder(const ModelFile& model, std::deque<AlignedTensor>& aligned)
        : m_model(model), m_aligned(aligned) {}

    // The leading extents must equal `shape`, and every remaining dimension up to the fourth must
    // be 1. For example, {3, 80, 512} passes only for ne [3, 80, 512, 1].
    Result<const TensorView*> tensor(const std::string& name,
                                     std::initializer_list<int64_t> shape) {
        const TensorView* t = m_model.find(name);
        if (!t) return error("model file: missing tensor " + name);
        size_t d = 0;
        for (int64_t extent : shape) {
            if (t->ne[d] != extent)
                return error(
                    fmt::format("model file: tensor {} has shape [{}, {}, {}], expected other",
                                name, t->ne[0], t->ne[1], t->ne[2]));
            ++d;
        }
        for (; d < 4; ++d)
            if (t->ne[d] != 1)
                return error(fmt::format("model file: tensor {} has extra dimensions", name));
        return t;
    }

    Result<std::vector<float>> floats(const std::string& name,
                                      std::initializer_list<int64_t> shape) {
        const TensorView* t = TRY(tensor(name, shape));
        // Owned floats of the tensor's element count, whatever type it is stored in.
        std::vector<float> out(static_cast<size_t>(t->elements()));
        detail::dequantize(t->type, t->data, out.data(), t->elements());
        return out;
    }

    // Conv biases are stored as [1, n]; plain vectors as [n].
    Result<std::vector<float>> bias(const std::string& name, int64_t n) {
        // A missing tensor falls through to the [n] form, so it still gets the missing-tensor
        // error from floats.
        const TensorView* t = m_model.find(name);
        if (t && t->n_dims == 2) return floats(name, {1, n});
        return floats(name, {n});
    }

    Result<Linear> linear(const std::string& name, int64_t n_in, int64_t n_out, bool has_bias) {
        Linear l;
        l.weight = TRY(tensor(name + ".weight", {n_in, n_out}));
        // Only F32 data read in place needs float alignment. The deque keeps each copy's address
        // fixed as more are appended, so l.weight can point into it.
        if (l.weight->type == TensorType::F32 &&
            reinterpret_cast<uintptr_t>(l.weight->data) % alignof(float) != 0) {
            AlignedTensor& copy = m_aligned.emplace_back();
            copy.values.resize(static_cast<size_t>(l.weight->elements()));
            std::memcpy(copy.values.data(), l.weight->data, copy.values.size() * sizeof(float));
            copy.view = *l.weight;
            copy.view.data = reinterpret_cast<const std::byte*>(copy.values.data());
            l.weight = &copy.view;
        }
        // Without a bias the vector stays empty.
        if (has_bias) l.bias = TRY(floats(name + ".bias", {n_out}));
        return l;
    }

    Result<LayerNorm> norm(const std::string& name, int64_t n) {
        LayerNorm ln;
        ln.weight = TRY(floats(name + ".weight", {n}));
        ln.bias = TRY(floats(name + ".bias", {n}));
        return ln;
    }

    Result<Attention> attention(const std::string& name, int64_t n) {
        Attention a;
        a.query = TRY(linear(name + ".query", n, n, true));
        a.key = TRY(linear(name + ".key", n, n, false));
        a.value = TRY(linear(name + ".value", n, n, true));
        a.out = TRY(linear(name + ".out", n, n, true));
        return a;
    }

private:
    const ModelFile& m_model;
    std::deque<AlignedTensor>& m_aligned;
};

}  // namespace

Result<std::unique_ptr<Context>> Context::from_file(const std::filesystem::path& path) {
    try {
        // Errors from ModelFile pass through unchanged. A bad_alloc while opening or binding
        // becomes an error result instead.
        auto model = TRY(ModelFile::open(path));
        return from_model(std::move(model));
    } catch (const std::bad_alloc&) {
        return error("read model file: out of memory");
    }
}

Result<std::unique_ptr<Context>> Context::from_model(std::unique_ptr<ModelFile> model) {
    // The constructor is private, so callers get a Context only after bind has succeeded.
    std::unique_ptr<Context> context(new Context());
    context->m_model = std::move(model);
    context->m_vocabulary = Vocabulary(context->m_model->tokens(), context->hparams().n_vocab);
    TRY(context->bind());
    return context;
}

Result<void> Context::bind() {
    const Hparams& h = hparams();
    // Rejected before any tensor is bound.
    if (h.n_vocab < 51864)
        return error(fmt::format("model file: vocabulary of {} tokens is too small", h.n_vocab));
    Binder b(*m_model, m_weights.aligned);
    Weights& w = m_weights;
    const int64_t na = h.n_audio_state, nt = h.n_text_state;

    w.encoder_positions = TRY(b.floats("encoder.positional_embedding", {na, h.n_audio_ctx}));
    w.conv1 = TRY(b.tensor("encoder.conv1.weight", {3, h.n_mels, na}));
    w.conv1_bias = TRY(b.bias("encoder.conv1.bias", na));
    w.conv2 = TRY(b.tensor("encoder.conv2.weight", {3, na, na}));
    w.conv2_bias = TRY(b.bias("encoder.conv2.bias", na));
    // Convolutions stay as views read directly, so each one must be f16 or f32.
    for (const TensorView* conv : {w.conv1, w.conv2})
        if (conv->type != TensorType::F16 && conv->type != TensorType::F32)
            return error("model file: convolution weights must be f16 or f32");
    // Each block is bound under the prefix "encoder.blocks.<i>.". Its MLP widens to 4 × na, e.g.
    // 512 to 2048.
    for (int i = 0; i < h.n_audio_layer; ++i) {
        const std::string p = fmt::format("encoder.blocks.{}.", i);
        EncoderLayer layer;
        layer.attn_ln = TRY(b.norm(p + "attn_ln", na));
        layer.attn = TRY(b.attention(p + "attn", na));
        layer.mlp_ln = TRY(b.norm(p + "mlp_ln", na));
        layer.mlp_in = TRY(b.linear(p + "mlp.0", na, 4 * na, true));
        layer.mlp_out = TRY(b.linear(p + "mlp.2", 4 * na, na, true));
        w.encoder.push_back(std::move(layer));
    }
    w.encoder_ln = TRY(b.norm("encoder.ln_post", na));

    w.decoder_positions = TRY(b.floats("decoder.positional_embedding", {nt, h.n_text_ctx}));
    w.token_embedding = TRY(b.tensor("decoder.token_embedding.weight", {nt, h.n_vocab}));
    for (int i = 0; i < h.n_text_layer; ++i) {
        const std::string p = fmt::format("decoder.blocks.{}.", i);
        DecoderLayer layer;
        layer.attn_ln = TRY(b.norm(p + "attn_ln", nt));
        layer.attn = TRY(b.attention(p + "attn", nt));
        layer.cross_ln = TRY(b.norm(p + "cross_attn_ln", nt));
        layer.cross = TRY(b.attention(p + "cross_attn", nt));
        layer.mlp_ln = TRY(b.norm(p + "mlp_ln", nt));
        layer.mlp_in = TRY(b.linear(p + "mlp.0", nt, 4 * nt, true));
        layer.mlp_out = TRY(b.linear(p + "mlp.2", 4 * nt, nt, true));
        w.decoder.push_back(std::move(layer));
    }
    w.decoder_ln = TRY(b.norm("decoder.ln", nt));
    // The key-value cache of one sequence must stay in proportion to the weights the file
    // holds, so a header with a huge context cannot make a decode allocate without bound.
    const double kv_bytes = 8.0 * h.n_text_layer * h.n_text_ctx * nt;
    if (kv_bytes > 4.0 * static_cast<double>(m_model->size_bytes()) + 64.0 * 1024 * 1024)
        return error("model file: text context too large for the model");
    if (na != nt) {
        // Cross-attention keys come from the encoder output through text-sized weights.
        return error("model file: audio and text state sizes differ");
    }
    return {};
}

}  // namespace ml::whisper
