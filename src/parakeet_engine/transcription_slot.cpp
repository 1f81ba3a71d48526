#include "parakeet_engine/transcription_slot.h"

#include <variant>

#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_engine {

TranscriptionAdapter::TranscriptionAdapter(std::shared_ptr<parakeet_engine::ParakeetEngine> engine)
    : m_engine(std::move(engine)) {}

runtime::Task<bool> TranscriptionAdapter::is_model_loaded() {
    co_return co_await m_engine->is_model_loaded();
}

runtime::Task<std::optional<std::string>> TranscriptionAdapter::get_current_model() {
    co_return co_await m_engine->get_current_model();
}

runtime::Task<audio::transcription::EngineResult> TranscriptionAdapter::transcribe(
    audio::transcription::ChunkAudio chunk) {
    auto decoded = co_await m_engine->transcribe_audio(std::move(chunk.samples));
    if (!decoded)
        co_return std::unexpected(
            audio::transcription::EngineFailure::engine_failed(std::move(decoded.error())));
    audio::transcription::EngineTranscript out;
    out.transcript.text = std::move(*decoded);
    co_return out;
}

runtime::Task<Result<std::vector<audio::transcription::ParakeetModelRow>>>
TranscriptionAdapter::discover_models() {
    const auto models = co_await m_engine->discover_models();
    std::vector<audio::transcription::ParakeetModelRow> rows;
    rows.reserve(models.size());
    for (const auto& model : models) {
        rows.push_back({model.name, std::holds_alternative<Available>(model.status),
                        model.quantization == QuantizationType::Int8
                            ? audio::transcription::ParakeetQuantization::Int8
                            : audio::transcription::ParakeetQuantization::FP32});
    }
    co_return rows;
}

runtime::Task<Result<void>> TranscriptionAdapter::load_model(std::string name) {
    co_return co_await m_engine->load_model(std::move(name));
}

void install_transcription_slot() {
    audio::transcription::set_parakeet_factory(
        []() -> Result<std::shared_ptr<audio::transcription::ParakeetEngine>> {
            TRY(parakeet_init());
            return std::make_shared<TranscriptionAdapter>(shared_engine());
        });
}

}  // namespace parakeet_engine
