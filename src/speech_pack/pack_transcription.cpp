#include "speech_pack/pack_transcription.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "ml/whisper/context.h"
#include "ml/whisper/state.h"
#include "speech_pack/pack_commands.h"
#include "speech_pack/pack_engine.h"
#include "utils/text.h"

namespace speech_pack {
namespace {

namespace tx = audio::transcription;

constexpr std::string_view kModule = "speech_pack";
constexpr std::size_t kMinPackSamples = 1600;

// The first `limit` bytes of `text`, cut back to the last whole character.
std::string_view preview(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

ml::whisper::FullParams pack_params(std::string_view language) {
    ml::whisper::FullParams params;
    params.strategy = ml::whisper::SamplingStrategy::BeamSearch;
    params.beam_size = 5;
    params.patience = 1.0f;
    params.language = std::string(language);
    params.translate = false;
    params.no_timestamps = true;
    params.single_segment = false;
    params.token_timestamps = true;
    params.max_len = 200;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.no_speech_thold = 0.55f;
    return params;
}

// One chunk's decode; runs on the blocking pool under the pack's read lock. Unlike
// PackEngine::transcribe_audio it leaves the thread count to the decoder, keeps a segment with
// broken UTF-8 (repaired), and stops at the abort flag.
Result<std::string> decode_chunk(const ml::whisper::Context* context, const PackSpec& spec,
                                 const std::vector<float>& samples,
                                 std::shared_ptr<const std::atomic<bool>> abort) {
    const std::string label(spec.title);
    if (!context) return error(label + " model not loaded");
    if (samples.size() < kMinPackSamples) return std::string();
    auto state = ml::whisper::State::create(*context);
    if (!state) return error("Failed to create whisper state: " + state.error());
    auto params = pack_params(spec.language);
    params.abort = std::move(abort);
    auto done = (*state)->full(params, samples);
    if (!done) return error(fmt::format("{} transcription failed: {}", label, done.error()));
    std::string text;
    for (const auto& segment : (*state)->segments()) text += utils::to_valid_utf8(segment.text);
    std::string trimmed = utils::trim(text);
    logging::debug(kModule, "{} transcription: '{}'", label, preview(trimmed, 50));
    return trimmed;
}

}  // namespace

PackTranscription::PackTranscription(std::shared_ptr<PackEngine> engine, const PackVoice& voice)
    : m_engine(std::move(engine)), m_voice(voice) {}

runtime::Task<bool> PackTranscription::is_model_loaded() {
    co_return co_await m_engine->is_model_loaded();
}

runtime::Task<std::optional<std::string>> PackTranscription::get_current_model() {
    co_return std::string(m_voice.model_name);
}

tx::EngineTraits PackTranscription::traits() const {
    return {std::string(m_engine->spec().title), std::string(m_voice.failure_prefix)};
}

runtime::Task<tx::EngineResult> PackTranscription::transcribe(tx::ChunkAudio chunk) {
    auto work = [&spec = m_engine->spec(), abort = std::move(chunk.abort),
                 samples = std::move(chunk.samples)](const ml::whisper::Context* context) {
        return decode_chunk(context, spec, samples, abort);
    };
    auto decoded = co_await m_engine->with_context(std::move(work));
    if (!decoded) co_return std::unexpected(tx::EngineFailure::engine_failed(decoded.error()));
    tx::EngineTranscript out;
    out.transcript.text = std::move(*decoded);
    co_return out;
}

runtime::Task<Result<void>> PackTranscription::load_model() {
    co_return co_await m_engine->load_model();
}

void install_transcription_slot(PackSlot& slot, const PackVoice& voice,
                                TranscriptionSlotFill fill) {
    slot.on_created([&voice, fill = std::move(fill)](std::shared_ptr<PackEngine> engine) {
        fill(engine ? std::make_shared<PackTranscription>(std::move(engine), voice) : nullptr);
    });
}

}  // namespace speech_pack
