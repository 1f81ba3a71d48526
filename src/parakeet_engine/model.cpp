#include "parakeet_engine/model.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/ustring.h>

#include "logging/log.h"
#include "ml/onnx/session.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kModule = "parakeet_engine";

using ml::onnx::DataType;
using ml::onnx::Tensor;

ParakeetError runtime_error(std::string message) {
    return {ParakeetError::Kind::Runtime, std::move(message)};
}

bool valid_utf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND;
}

ParakeetResult<std::unique_ptr<ml::onnx::Session>> init_session(const std::filesystem::path& dir,
                                                                std::string_view base,
                                                                bool quantized, int threads) {
    std::string file;
    if (quantized) {
        file = fmt::format("{}.int8.onnx", base);
        std::error_code ec;
        if (!std::filesystem::exists(dir / file, ec) || ec) {
            file = fmt::format("{}.onnx", base);
            logging::info(kModule,
                          "Quantized model not found, loading regular Parakeet model from {}...",
                          file);
        } else {
            logging::info(kModule, "Loading quantized Parakeet model from {}...", file);
        }
    } else {
        file = fmt::format("{}.onnx", base);
        logging::info(kModule, "Loading Parakeet model from {}...", file);
    }
    const auto path = dir / file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::unexpected(
            runtime_error(fmt::format("File at `{}` does not exist", path.string())));
    ml::onnx::SessionOptions options;
    options.intra_op_threads = threads;
    auto session = ml::onnx::Session::create_from_file(path, options);
    if (!session) return std::unexpected(runtime_error(session.error()));
    logging::info(kModule, "Parakeet: CPU execution");
    for (const auto& input : (*session)->inputs())
        logging::info(kModule, "Parakeet Model '{}' input: name={}, type={}", file, input.name,
                      input.type_text);
    return std::move(*session);
}

ParakeetResult<const Tensor*> output(const ml::onnx::Session& session, std::string_view name) {
    auto found = session.output(name);
    if (!found)
        return std::unexpected(
            ParakeetError{ParakeetError::Kind::OutputNotFound, std::string(name)});
    return *found;
}

}  // namespace

std::string ParakeetError::text() const {
    switch (kind) {
        case Kind::Runtime:
            return "ORT error: " + detail;
        case Kind::Io:
            return "I/O error";
        case Kind::Shape:
            return "An array had the wrong shape";
        case Kind::InputNotFound:
            return "Model input not found: " + detail;
        case Kind::OutputNotFound:
            return "Model output not found: " + detail;
        case Kind::TensorShape:
            return "Failed to get tensor shape for input: " + detail;
    }
    return detail;
}

Vocabulary parse_vocabulary(std::string_view text) {
    std::vector<std::pair<std::string, uint64_t>> pairs;
    uint64_t highest = 0;
    bool any = false;
    Vocabulary vocab;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Trailing whitespace goes (the "\r" of "\r\n" with it); leading whitespace stays.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                                 line.back() == '\v' || line.back() == '\f'))
            line.remove_suffix(1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            if (end == text.size()) break;
            continue;
        }
        const std::string_view token = line.substr(0, space);
        std::string_view id_text = line.substr(space + 1);
        id_text = id_text.substr(0, id_text.find(' '));
        if (!id_text.empty() && id_text.front() == '+') id_text.remove_prefix(1);
        uint64_t id = 0;
        auto [ptr, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        const bool valid =
            !id_text.empty() && ec == std::errc() && ptr == id_text.data() + id_text.size();
        if (valid && id < (uint64_t{1} << 24)) {
            if (token == "<blk>") vocab.blank_idx = static_cast<int32_t>(id);
            pairs.emplace_back(std::string(token), id);
            highest = std::max(highest, id);
            any = true;
        }
        if (end == text.size()) break;
    }
    if (!any) return vocab;
    vocab.tokens.assign(static_cast<std::size_t>(highest + 1), "");
    for (auto& [token, id] : pairs) {
        std::string spaced;
        for (std::size_t i = 0; i < token.size();) {
            if (token.compare(i, 3, "\xE2\x96\x81") == 0) {
                spaced += ' ';
                i += 3;
            } else {
                spaced += token[i++];
            }
        }
        vocab.tokens[static_cast<std::size_t>(id)] = std::move(spaced);
    }
    return vocab;
}

ParakeetResult<std::unique_ptr<ParakeetModel>> ParakeetModel::open(const std::filesystem::path& dir,
                                                                   bool quantized, int threads) {
    std::unique_ptr<ParakeetModel> model(new ParakeetModel());
    auto encoder = init_session(dir, "encoder-model", quantized, threads);
    if (!encoder) return std::unexpected(encoder.error());
    model->m_encoder = std::move(*encoder);
    auto decoder = init_session(dir, "decoder_joint-model", quantized, threads);
    if (!decoder) return std::unexpected(decoder.error());
    model->m_decoder_joint = std::move(*decoder);
    auto preprocessor = init_session(dir, "nemo128", false, threads);
    if (!preprocessor) return std::unexpected(preprocessor.error());
    model->m_preprocessor = std::move(*preprocessor);

    std::ifstream file(dir / "vocab.txt", std::ios::binary);
    if (!file)
        return std::unexpected(ParakeetError{ParakeetError::Kind::Io, "cannot read vocab.txt"});
    std::ostringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    if (!valid_utf8(text))
        return std::unexpected(
            ParakeetError{ParakeetError::Kind::Io, "stream did not contain valid UTF-8"});
    model->m_vocab = parse_vocabulary(text);
    if (model->m_vocab.blank_idx < 0)
        return std::unexpected(
            ParakeetError{ParakeetError::Kind::Io, "Missing <blk> token in vocabulary"});
    logging::info(kModule, "Loaded Parakeet vocabulary with {} tokens, blank_idx={}",
                  model->vocab_size(), model->blank_idx());
    return model;
}

ParakeetModel::~ParakeetModel() {
    logging::debug(kModule, "Dropping ParakeetModel with {} vocab tokens", vocab_size());
}

ParakeetResult<std::pair<Tensor, Tensor>> ParakeetModel::preprocess(const Tensor& waveforms,
                                                                    const Tensor& lengths) {
    logging::trace(kModule, "Running Parakeet preprocessor inference...");
    auto ran = m_preprocessor->run({{"waveforms", waveforms}, {"waveforms_lens", lengths}});
    if (!ran) return std::unexpected(runtime_error(ran.error()));
    auto features = output(*m_preprocessor, "features");
    if (!features) return std::unexpected(features.error());
    auto feature_lengths = output(*m_preprocessor, "features_lens");
    if (!feature_lengths) return std::unexpected(feature_lengths.error());
    return std::pair<Tensor, Tensor>{**features, **feature_lengths};
}

ParakeetResult<std::pair<Tensor, Tensor>> ParakeetModel::encode(const Tensor& features,
                                                                const Tensor& lengths) {
    logging::trace(kModule, "Running Parakeet encoder inference...");
    auto ran = m_encoder->run({{"audio_signal", features}, {"length", lengths}});
    if (!ran) return std::unexpected(runtime_error(ran.error()));
    auto outputs = output(*m_encoder, "outputs");
    if (!outputs) return std::unexpected(outputs.error());
    auto encoded_lengths = output(*m_encoder, "encoded_lengths");
    if (!encoded_lengths) return std::unexpected(encoded_lengths.error());
    const Tensor& out = **outputs;
    if (out.rank() != 3 || out.type() != DataType::Float)
        return std::unexpected(ParakeetError{ParakeetError::Kind::Shape, ""});
    // [batch, D, T] -> [batch, T, D]
    const int64_t batch = out.dim(0), d = out.dim(1), t = out.dim(2);
    const int64_t shape[] = {batch, t, d};
    Tensor swapped(DataType::Float, shape);
    auto src = out.data<float>();
    auto dst = swapped.data<float>();
    for (int64_t b = 0; b < batch; ++b)
        for (int64_t i = 0; i < d; ++i)
            for (int64_t j = 0; j < t; ++j)
                dst[static_cast<std::size_t>((b * t + j) * d + i)] =
                    src[static_cast<std::size_t>((b * d + i) * t + j)];
    return std::pair<Tensor, Tensor>{std::move(swapped), **encoded_lengths};
}

ParakeetResult<StepResult> ParakeetModel::decode_step(const std::vector<int32_t>& emitted,
                                                      const DecoderState& state,
                                                      std::span<const float> frame) {
    logging::trace(kModule, "Running Parakeet decoder inference...");
    const int32_t target = emitted.empty() ? m_vocab.blank_idx : emitted.back();
    const int64_t frame_shape[] = {1, static_cast<int64_t>(frame.size()), 1};
    m_frame.reset(DataType::Float, frame_shape);
    std::copy(frame.begin(), frame.end(), m_frame.data<float>().begin());
    m_targets = Tensor::from<int32_t>({1, 1}, {target});
    m_target_length = Tensor::from<int32_t>({1}, {1});
    auto ran = m_decoder_joint->run({{"encoder_outputs", m_frame},
                                     {"targets", m_targets},
                                     {"target_length", m_target_length},
                                     {"input_states_1", state.state_1},
                                     {"input_states_2", state.state_2}});
    if (!ran) return std::unexpected(runtime_error(ran.error()));
    auto logits = output(*m_decoder_joint, "outputs");
    if (!logits) return std::unexpected(logits.error());
    logging::trace(kModule, "Parakeet Logits shape: [{}], vocab_size: {}",
                   fmt::join((*logits)->shape(), ", "), vocab_size());
    auto s1 = output(*m_decoder_joint, "output_states_1");
    if (!s1) return std::unexpected(s1.error());
    auto s2 = output(*m_decoder_joint, "output_states_2");
    if (!s2) return std::unexpected(s2.error());
    for (const Tensor* s : {*s1, *s2})
        if (s->rank() != 3 || s->type() != DataType::Float)
            return std::unexpected(ParakeetError{ParakeetError::Kind::Shape, ""});
    const Tensor& l = **logits;
    if (l.type() != DataType::Float) return std::unexpected(runtime_error("logits are not float"));
    if (l.rank() == 0 || l.dim(0) == 0)
        return std::unexpected(ParakeetError{ParakeetError::Kind::Shape, ""});
    auto values = l.data<float>();
    const auto row = static_cast<std::size_t>(l.size() / l.dim(0));
    StepResult result;
    result.logits.assign(values.begin(), values.begin() + static_cast<long>(row));
    result.state.state_1.copy_from(**s1);
    result.state.state_2.copy_from(**s2);
    return result;
}

ParakeetResult<DecoderState> ParakeetModel::create_decoder_state() const {
    DecoderState state;
    const auto inputs = m_decoder_joint->inputs();
    for (const char* name : {"input_states_1", "input_states_2"}) {
        const ml::onnx::SessionInput* found = nullptr;
        for (const auto& input : inputs)
            if (input.name == name) found = &input;
        if (!found) return std::unexpected(ParakeetError{ParakeetError::Kind::InputNotFound, name});
        // The first and third dimensions must be declared sizes; the batch is always 1.
        if (!found->is_tensor || !found->dims || found->dims->size() != 3 ||
            (*found->dims)[0] < 0 || (*found->dims)[2] < 0)
            return std::unexpected(ParakeetError{ParakeetError::Kind::TensorShape, name});
        const int64_t shape[] = {(*found->dims)[0], 1, (*found->dims)[2]};
        (std::string_view(name) == "input_states_1" ? state.state_1 : state.state_2) =
            Tensor(DataType::Float, shape);
    }
    return state;
}

}  // namespace parakeet_engine
