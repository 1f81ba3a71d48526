#include "ml/gguf/model.h"

#include <fmt/format.h>

#include "ml/gguf/dequantize.h"

namespace ml::gguf {
namespace {

std::unexpected<std::string> fail(const std::string& cause) {
    return error("model: " + cause);
}

}  // namespace

Result<std::unique_ptr<Model>> Model::load(const std::filesystem::path& path) {
    return load(TRY(GgufFile::open(path)));
}

Result<std::unique_ptr<Model>> Model::load(std::unique_ptr<GgufFile> file) {
    std::unique_ptr<Model> model(new Model());
    model->m_file = std::move(file);
    TRY(model->read_hparams());
    model->m_tokenizer = TRY(Tokenizer::from_gguf(*model->m_file));
    TRY(model->bind_weights());
    auto source = model->m_file->get_string("tokenizer.chat_template");
    if (!source) return fail(source.error());
    if (*source) model->m_template = TRY(ChatTemplate::parse(**source));
    return model;
}

Result<void> Model::read_hparams() {
    auto arch = m_file->get_string("general.architecture");
    if (!arch) return fail(arch.error());
    if (!*arch) return fail("general.architecture is missing");
    Hyperparameters& h = m_hparams;
    if (**arch == "llama")
        h.architecture = Architecture::Llama;
    else if (**arch == "qwen2")
        h.architecture = Architecture::Qwen2;
    else
        return fail("unsupported architecture '" + **arch + "'");
    h.rope_neox = h.architecture == Architecture::Qwen2;
    const std::string prefix = **arch + ".";

    auto uint_key = [&](const std::string& key, std::optional<size_t> fallback) -> Result<size_t> {
        auto value = m_file->get_uint(prefix + key);
        if (!value) return fail(value.error());
        if (*value) return static_cast<size_t>(**value);
        if (fallback) return *fallback;
        return fail(prefix + key + " is missing");
    };
    auto float_key = [&](const std::string& key, float fallback) -> Result<float> {
        auto value = m_file->get_float(prefix + key);
        if (!value) return fail(value.error());
        return value->has_value() ? static_cast<float>(**value) : fallback;
    };
    h.n_embd = TRY(uint_key("embedding_length", std::nullopt));
    h.n_layer = TRY(uint_key("block_count", std::nullopt));
    h.n_ff = TRY(uint_key("feed_forward_length", std::nullopt));
    h.n_head = TRY(uint_key("attention.head_count", std::nullopt));
    h.n_head_kv = TRY(uint_key("attention.head_count_kv", h.n_head));
    h.n_ctx_train = TRY(uint_key("context_length", std::nullopt));
    if (h.n_head == 0 || h.n_head_kv == 0 || h.n_head % h.n_head_kv != 0)
        return fail(fmt::format("{} heads cannot share {} key-value heads", h.n_head, h.n_head_kv));
    if (h.n_embd == 0 || h.n_layer == 0 || h.n_layer > 4096 || h.n_ctx_train == 0)
        return fail("hyper-parameters out of range");
    h.head_dim = TRY(uint_key("attention.key_length", h.n_embd / h.n_head));
    if (h.head_dim > 512) return fail(fmt::format("head size {} is not supported", h.head_dim));
    if (h.head_dim == 0 || h.head_dim % 2 != 0)
        return fail(fmt::format("head size {} is not even", h.head_dim));
    h.rope_dim = TRY(uint_key("rope.dimension_count", h.head_dim));
    if (h.rope_dim > h.head_dim || h.rope_dim % 2 != 0)
        return fail("rope.dimension_count out of range");
    h.rope_freq_base = TRY(float_key("rope.freq_base", 10000.0f));
    h.rms_eps = TRY(float_key("attention.layer_norm_rms_epsilon", 1e-5f));

    auto scaling = m_file->get_string(prefix + "rope.scaling.type");
    if (!scaling) return fail(scaling.error());
    float factor = TRY(float_key("rope.scaling.factor", 0.0f));
    if (factor == 0.0f) {
        float linear = TRY(float_key("rope.scale_linear", 0.0f));
        if (linear != 0.0f) factor = linear;
    }
    const std::string type = scaling->value_or(factor > 0 ? "linear" : "none");
    if (type == "yarn")
        h.rope_yarn = true;
    else if (type != "linear" && type != "none")
        return fail("unsupported rope scaling '" + type + "'");
    if (type != "none" && factor > 0) h.rope_freq_scale = 1.0f / factor;
    h.rope_original_ctx = TRY(uint_key("rope.scaling.original_context_length", h.n_ctx_train));
    h.rope_attn_factor = TRY(float_key("rope.scaling.attn_factor", 1.0f));
    return {};
}

Result<void> Model::bind_weights() {
    Hyperparameters& h = m_hparams;
    auto matrix = [&](const std::string& name, size_t cols, std::optional<size_t> rows,
                      bool required, Weight& out) -> Result<bool> {
        const TensorInfo* t = m_file->find_tensor(name);
        if (!t) {
            if (required) return fail("missing tensor " + name);
            return false;
        }
        if (t->n_dims > 2 || t->ne[0] != cols || (rows && t->ne[1] != *rows))
            return fail(fmt::format("tensor {} has shape [{}, {}], expected [{}, {}]", name,
                                    t->ne[0], t->ne[1], cols, rows ? *rows : t->ne[1]));
        if (t->type == TensorType::Q8_1 || t->type == TensorType::Q8_K)
            return fail(fmt::format("tensor {} has type {}, which is not a weight type", name,
                                    type_name(t->type)));
        out = {t->type, t->data, cols, static_cast<size_t>(t->ne[1]), row_bytes(t->type, cols)};
        m_weight_bytes += t->n_bytes;
        return true;
    };
    auto vector = [&](const std::string& name, size_t n, bool required,
                      std::vector<float>& out) -> Result<void> {
        const TensorInfo* t = m_file->find_tensor(name);
        if (!t) {
            if (required) return fail("missing tensor " + name);
            return {};
        }
        if (t->n_elements() != n)
            return fail(
                fmt::format("tensor {} has {} values, expected {}", name, t->n_elements(), n));
        if (t->type == TensorType::Q8_1 || t->type == TensorType::Q8_K)
            return fail("tensor " + name + " has an unusable type");
        out.resize(n);
        dequantize_row(t->type, t->data, out.data(), n);
        return {};
    };

    TRY(matrix("token_embd.weight", h.n_embd, std::nullopt, true, m_token_embd));
    h.n_vocab = m_token_embd.rows;
    if (h.n_vocab < m_tokenizer->size())
        return fail("token_embd.weight has fewer rows than the vocabulary");
    if (!TRY(matrix("output.weight", h.n_embd, h.n_vocab, false, m_output)))
        m_output = m_token_embd;
    TRY(vector("output_norm.weight", h.n_embd, true, m_output_norm));

    const size_t q_dim = h.n_head * h.head_dim, kv_dim = h.n_head_kv * h.head_dim;
    const bool biases = h.architecture == Architecture::Qwen2;
    m_layers.resize(h.n_layer);
    for (size_t l = 0; l < h.n_layer; ++l) {
        LayerWeights& w = m_layers[l];
        const std::string p = fmt::format("blk.{}.", l);
        TRY(vector(p + "attn_norm.weight", h.n_embd, true, w.attn_norm));
        TRY(vector(p + "ffn_norm.weight", h.n_embd, true, w.ffn_norm));
        TRY(matrix(p + "attn_q.weight", h.n_embd, q_dim, true, w.wq));
        TRY(matrix(p + "attn_k.weight", h.n_embd, kv_dim, true, w.wk));
        TRY(matrix(p + "attn_v.weight", h.n_embd, kv_dim, true, w.wv));
        TRY(matrix(p + "attn_output.weight", q_dim, h.n_embd, true, w.wo));
        TRY(matrix(p + "ffn_gate.weight", h.n_embd, h.n_ff, true, w.w_gate));
        TRY(matrix(p + "ffn_up.weight", h.n_embd, h.n_ff, true, w.w_up));
        TRY(matrix(p + "ffn_down.weight", h.n_ff, h.n_embd, true, w.w_down));
        TRY(vector(p + "attn_q.bias", q_dim, biases, w.bq));
        TRY(vector(p + "attn_k.bias", kv_dim, biases, w.bk));
        TRY(vector(p + "attn_v.bias", kv_dim, biases, w.bv));
    }
    return {};
}

Result<std::vector<TokenId>> Model::chat_prompt(std::span<const ChatMessage> messages) const {
    if (!m_template) return error("chat template: the model has none");
    const Tokenizer& t = *m_tokenizer;
    std::string bos = t.bos() ? t.token_text(*t.bos()) : std::string();
    std::string eos = t.eos() ? t.token_text(*t.eos()) : std::string();
    auto text = TRY(m_template->apply(
        {.messages = messages, .add_generation_prompt = true, .bos_token = bos, .eos_token = eos}));
    const bool has_bos = !bos.empty() && text.starts_with(bos);
    return t.tokenize(text, {.add_special = !has_bos, .parse_special = true});
}

}  // namespace ml::gguf
