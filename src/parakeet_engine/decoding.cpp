#include "parakeet_engine/decoding.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "logging/log.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kModule = "parakeet_engine";

using ml::onnx::DataType;
using ml::onnx::Tensor;

// "\A\s|\s\B|(\s)\b", Unicode-aware, built once.
const icu::RegexPattern& decode_space_pattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse{};
        const icu::UnicodeString source = icu::UnicodeString::fromUTF8("\\A\\s|\\s\\B|(\\s)\\b");
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(source, 0, parse, status));
        if (U_FAILURE(status)) std::abort();  // a constant pattern; cannot fail
        return p;
    }();
    return *pattern;
}

}  // namespace

std::string assemble_text(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(joined);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(decode_space_pattern().matcher(input, status));
    if (U_FAILURE(status)) return joined;
    icu::UnicodeString result;
    int32_t last = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status), end = matcher->end(status);
        result.append(input, last, start - last);
        if (matcher->start(1, status) >= 0) result.append(u' ');
        last = end;
    }
    result.append(input, last, input.length() - last);
    std::string text;
    result.toUTF8String(text);
    return text;
}

ParakeetResult<TimestampedResult> greedy_decode(DecoderJoint& model, const float* frames,
                                                int64_t length, int64_t dim) {
    auto initial = model.create_decoder_state();
    if (!initial) return std::unexpected(initial.error());
    DecoderState state = std::move(*initial);
    std::vector<int32_t> emitted;
    std::vector<int64_t> frame_of;
    int64_t t = 0;
    int symbols = 0;
    const std::size_t vocab = model.vocab_size();
    while (t < length) {
        auto step = model.decode_step(
            emitted, state,
            std::span<const float>(frames + t * dim, static_cast<std::size_t>(dim)));
        if (!step) return std::unexpected(step.error());
        std::vector<float>& logits = step->logits;
        if (vocab < logits.size()) {
            logging::trace(kModule,
                           "TDT model detected: splitting {} logits into vocab({}) + duration",
                           logits.size(), vocab);
            logits.resize(vocab);
        }
        int64_t best = -1;
        if (!logits.empty()) {
            best = 0;
            for (std::size_t i = 1; i < logits.size(); ++i)
                if (!(logits[static_cast<std::size_t>(best)] > logits[i]))
                    best = static_cast<int64_t>(i);
        }
        if (best < 0 || best == model.blank_idx()) {
            symbols = 0;
            ++t;
            continue;
        }
        state = std::move(step->state);
        emitted.push_back(static_cast<int32_t>(best));
        frame_of.push_back(t);
        if (symbols == kMaxSymbolsPerFrame - 1) {
            ++t;
            symbols = 0;
        } else {
            ++symbols;
        }
    }
    if (emitted.empty())
        logging::debug(kModule,
                       "Parakeet decoded zero tokens (all blank) for audio with {} encoding "
                       "timesteps - audio may be too short or low energy",
                       length);
    TimestampedResult result;
    for (int32_t id : emitted)
        if (static_cast<std::size_t>(id) < model.vocab().size())
            result.tokens.push_back(model.vocab()[static_cast<std::size_t>(id)]);
    result.text = assemble_text(result.tokens);
    for (int64_t f : frame_of)
        result.timestamps.push_back(static_cast<float>(f) * kSecondsPerFrame);
    return result;
}

ParakeetResult<std::vector<TimestampedResult>> recognize_batch(ParakeetModel& model,
                                                               const Tensor& waveforms,
                                                               const Tensor& lengths) {
    auto features = model.preprocess(waveforms, lengths);
    if (!features) return std::unexpected(features.error());
    auto encoded = model.encode(features->first, features->second);
    if (!encoded) return std::unexpected(encoded.error());
    const Tensor& out = encoded->first;
    const Tensor& encoded_lengths = encoded->second;
    if (encoded_lengths.type() != DataType::Int64)
        return std::unexpected(
            ParakeetError{ParakeetError::Kind::Runtime, "encoded lengths are not int64"});
    const int64_t rows = std::min<int64_t>(out.dim(0), encoded_lengths.size());
    const int64_t frames = out.dim(1), dim = out.dim(2);
    std::vector<TimestampedResult> results;
    for (int64_t row = 0; row < rows; ++row) {
        // A length beyond the output's frames would read past the row.
        const int64_t length = std::clamp<int64_t>(
            encoded_lengths.data<int64_t>()[static_cast<std::size_t>(row)], 0, frames);
        auto decoded =
            greedy_decode(model, out.data<float>().data() + row * frames * dim, length, dim);
        if (!decoded) return std::unexpected(decoded.error());
        results.push_back(std::move(*decoded));
    }
    return results;
}

ParakeetResult<TimestampedResult> transcribe_samples(ParakeetModel& model,
                                                     std::vector<float> samples) {
    const int64_t n = static_cast<int64_t>(samples.size());
    const int64_t shape[] = {1, n};
    Tensor waveforms = Tensor::from<float>(shape, samples);
    const Tensor lengths = Tensor::from<int64_t>({1}, {n});
    auto results = recognize_batch(model, waveforms, lengths);
    if (!results) return std::unexpected(results.error());
    if (results->empty())
        return std::unexpected(
            ParakeetError{ParakeetError::Kind::Io, "No transcription result returned"});
    return std::move(results->front());
}

}  // namespace parakeet_engine
