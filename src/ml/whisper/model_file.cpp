#include "ml/whisper/model_file.h"

#include <cstring>
#include <fstream>
#include <limits>

#include <fmt/format.h>

namespace ml::whisper {
namespace {

// Upper bounds well beyond every released Whisper model; they keep a hostile header from
// driving huge loops or allocations before the byte checks catch it.
constexpr int32_t kMaxVocab = 1 << 20;
constexpr int32_t kMaxCtx = 1 << 16;
constexpr int32_t kMaxState = 1 << 14;
constexpr int32_t kMaxLayers = 256;
constexpr int32_t kMaxMels = 512;
constexpr uint32_t kMaxTokenBytes = 1 << 16;
constexpr int32_t kMaxNameBytes = 1024;

class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    size_t offset() const { return m_offset; }
    size_t remaining() const { return m_bytes.size() - m_offset; }
    bool at_end() const { return m_offset == m_bytes.size(); }

    Result<int32_t> i32(std::string_view what) {
        if (remaining() < 4) return error(fmt::format("model file: truncated at {}", what));
        int32_t v;
        std::memcpy(&v, m_bytes.data() + m_offset, 4);
        m_offset += 4;
        return v;
    }

    Result<std::span<const std::byte>> bytes(size_t n, std::string_view what) {
        if (remaining() < n) return error(fmt::format("model file: truncated at {}", what));
        auto out = m_bytes.subspan(m_offset, n);
        m_offset += n;
        return out;
    }

private:
    std::span<const std::byte> m_bytes;
    size_t m_offset = 0;
};

Result<void> check_range(std::string_view name, int32_t value, int32_t max) {
    if (value < 1 || value > max)
        return error(fmt::format("model file: {} out of range ({})", name, value));
    return {};
}

Result<Hparams> read_hparams(Reader& in) {
    Hparams h;
    int32_t* fields[] = {&h.n_vocab,       &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                         &h.n_audio_layer, &h.n_text_ctx,  &h.n_text_state,  &h.n_text_head,
                         &h.n_text_layer,  &h.n_mels,      &h.ftype};
    for (int32_t* field : fields) *field = TRY(in.i32("header"));
    TRY(check_range("n_vocab", h.n_vocab, kMaxVocab));
    TRY(check_range("n_audio_ctx", h.n_audio_ctx, kMaxCtx));
    TRY(check_range("n_audio_state", h.n_audio_state, kMaxState));
    TRY(check_range("n_audio_head", h.n_audio_head, kMaxState));
    TRY(check_range("n_audio_layer", h.n_audio_layer, kMaxLayers));
    TRY(check_range("n_text_ctx", h.n_text_ctx, kMaxCtx));
    TRY(check_range("n_text_state", h.n_text_state, kMaxState));
    TRY(check_range("n_text_head", h.n_text_head, kMaxState));
    TRY(check_range("n_text_layer", h.n_text_layer, kMaxLayers));
    TRY(check_range("n_mels", h.n_mels, kMaxMels));
    if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0)
        return error("model file: state size not divisible by the head count");
    if (h.ftype < 0 || h.ftype % 1000 > 9)
        return error(fmt::format("model file: unknown ftype {}", h.ftype));
    return h;
}

}  // namespace

Result<std::unique_ptr<ModelFile>> ModelFile::open(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return error("read model file: cannot open " + path.string());
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return error("read model file: " + ec.message());
    std::vector<std::byte> bytes(size);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return error("read model file: short read");
    return parse(std::move(bytes));
}

const TensorView* ModelFile::find(std::string_view name) const {
    auto it = m_tensors.find(name);
    return it == m_tensors.end() ? nullptr : &it->second;
}

Result<std::unique_ptr<ModelFile>> ModelFile::parse(std::vector<std::byte> bytes) {
    std::unique_ptr<ModelFile> model(new ModelFile());
    model->m_bytes = std::move(bytes);
    Reader in(model->m_bytes);

    const auto magic = static_cast<uint32_t>(TRY(in.i32("magic")));
    if (magic != kMagic) return error(fmt::format("model file: bad magic {:#010x}", magic));
    model->m_hparams = TRY(read_hparams(in));
    const Hparams& h = model->m_hparams;

    model->m_n_mel = TRY(in.i32("mel filters"));
    model->m_n_fft = TRY(in.i32("mel filters"));
    if (model->m_n_mel != h.n_mels || model->m_n_fft != 201)
        return error(fmt::format("model file: mel filters {}x{} do not fit {} mel bins",
                                 model->m_n_mel, model->m_n_fft, h.n_mels));
    const size_t n_filter = static_cast<size_t>(model->m_n_mel) * model->m_n_fft;
    auto filter_bytes = TRY(in.bytes(n_filter * 4, "mel filters"));
    model->m_filters.resize(n_filter);
    std::memcpy(model->m_filters.data(), filter_bytes.data(), n_filter * 4);

    const int32_t n_tokens = TRY(in.i32("vocabulary"));
    if (n_tokens < 0 || n_tokens > h.n_vocab)
        return error(fmt::format("model file: vocabulary size {} out of range", n_tokens));
    if (static_cast<size_t>(n_tokens) > in.remaining() / 4)
        return error("model file: truncated at vocabulary");
    model->m_tokens.reserve(static_cast<size_t>(n_tokens));
    for (int32_t i = 0; i < n_tokens; ++i) {
        const auto length = static_cast<uint32_t>(TRY(in.i32("vocabulary")));
        if (length > kMaxTokenBytes) return error(fmt::format("model file: token {} too long", i));
        auto text = TRY(in.bytes(length, "vocabulary"));
        model->m_tokens.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
    }

    while (!in.at_end()) {
        const int32_t n_dims = TRY(in.i32("tensor header"));
        const int32_t name_length = TRY(in.i32("tensor header"));
        const int32_t type_id = TRY(in.i32("tensor header"));
        if (n_dims < 1 || n_dims > 4)
            return error(fmt::format("model file: tensor with {} dimensions", n_dims));
        if (name_length < 1 || name_length > kMaxNameBytes)
            return error("model file: tensor name length out of range");
        const auto type = tensor_type_from_id(type_id);
        if (!type) return error(fmt::format("model file: unsupported tensor type {}", type_id));
        TensorView view;
        view.type = *type;
        view.n_dims = n_dims;
        int64_t elements = 1;
        for (int d = 0; d < n_dims; ++d) {
            const int32_t extent = TRY(in.i32("tensor header"));
            if (extent < 1 || static_cast<size_t>(extent) > model->m_bytes.size())
                return error("model file: tensor extent out of range");
            view.ne[d] = extent;
            // Four extents of a large file multiply past int64.
            if (__builtin_mul_overflow(elements, extent, &elements))
                return error("model file: tensor dimensions overflow");
        }
        if (elements > static_cast<int64_t>(model->m_bytes.size()) * 2)
            return error("model file: tensor larger than the file");
        auto name_bytes = TRY(in.bytes(static_cast<size_t>(name_length), "tensor name"));
        std::string name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
        if (view.ne[0] % block_values(view.type) != 0)
            return error(
                fmt::format("model file: tensor {} row not a whole number of blocks", name));
        view.size_bytes = elements / block_values(view.type) * block_bytes(view.type);
        auto data = TRY(in.bytes(static_cast<size_t>(view.size_bytes), "tensor " + name));
        view.data = data.data();
        if (!model->m_tensors.emplace(std::move(name), view).second)
            return error("model file: duplicate tensor");
    }
    return model;
}

}  // namespace ml::whisper
