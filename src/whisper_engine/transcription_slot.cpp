#include "whisper_engine/transcription_slot.h"

#include <variant>

#include <fmt/format.h>

#include "audio/transcription/types.h"
#include "preferences/language_preference.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine {
namespace {

namespace tx = audio::transcription;

std::string confidence_text(const std::optional<float>& confidence) {
    return confidence ? fmt::format("{:.2f}", *confidence) : std::string("N/A");
}

// The start-up's refusal of a catalogue model that cannot be loaded; empty for Available.
std::string unavailable_text(const ModelInfo& row) {
    return std::visit(
        [&row](const auto& status) -> std::string {
            using S = std::decay_t<decltype(status)>;
            if constexpr (std::is_same_v<S, Missing>) {
                return fmt::format(
                    "Model '{}' is not downloaded. Please download it first from the settings.",
                    row.name);
            } else if constexpr (std::is_same_v<S, Downloading>) {
                return fmt::format(
                    "Model '{}' is currently downloading ({}%). Please wait for it to complete.",
                    row.name, status.progress);
            } else if constexpr (std::is_same_v<S, StatusError>) {
                return fmt::format(
                    "Model '{}' has an error: {}. Please check the model or try downloading it "
                    "again.",
                    row.name, status.message);
            } else if constexpr (std::is_same_v<S, Corrupted>) {
                return fmt::format(
                    "Model '{}' is corrupted. Please delete it and download again from the "
                    "settings.",
                    row.name);
            } else {
                return {};
            }
        },
        row.status);
}

}  // namespace

TranscriptionAdapter::TranscriptionAdapter(std::shared_ptr<whisper_engine::WhisperEngine> engine)
    : m_engine(std::move(engine)) {}

runtime::Task<bool> TranscriptionAdapter::is_model_loaded() {
    co_return co_await m_engine->is_model_loaded();
}

runtime::Task<std::optional<std::string>> TranscriptionAdapter::get_current_model() {
    co_return co_await m_engine->get_current_model();
}

runtime::Task<tx::EngineResult> TranscriptionAdapter::transcribe(tx::ChunkAudio chunk) {
    auto language = preferences::get_language_preference_internal();
    auto decoded = co_await m_engine->transcribe_audio_with_confidence(
        std::move(chunk.samples), language, std::move(chunk.abort));
    if (!decoded) co_return std::unexpected(tx::EngineFailure::engine_failed(decoded.error()));
    tx::EngineTranscript out;
    out.transcript.text = std::move(decoded->text);
    out.transcript.confidence = decoded->confidence;
    out.transcript.partial = decoded->partial;
    if (!decoded->words.empty()) {
        std::vector<tx::WordTiming> words;
        words.reserve(decoded->words.size());
        for (auto& word : decoded->words)
            words.push_back({std::move(word.text), word.start, word.end});
        out.transcript.word_timestamps = tx::word_timestamps_json(words);
    }
    out.log_detail =
        fmt::format(" (confidence: {}, partial: {}, words: {})",
                    confidence_text(decoded->confidence), decoded->partial, decoded->words.size());
    co_return out;
}

runtime::Task<std::vector<tx::WhisperModelRow>> TranscriptionAdapter::discover_models() {
    const auto models = co_await m_engine->discover_models();
    std::vector<tx::WhisperModelRow> rows;
    rows.reserve(models.size());
    for (const auto& model : models) {
        rows.push_back({model.name, std::holds_alternative<Available>(model.status),
                        status_debug(model.status), model.path, unavailable_text(model)});
    }
    co_return rows;
}

runtime::Task<Result<void>> TranscriptionAdapter::load_model(std::string name) {
    co_return co_await m_engine->load_model(std::move(name));
}

runtime::Task<bool> TranscriptionAdapter::unload_model() {
    co_return co_await m_engine->unload_model();
}

void install_transcription_slot() {
    tx::install_whisper_slot({
        []() -> std::shared_ptr<tx::WhisperEngine> {
            auto engine = shared_engine();
            if (!engine) return nullptr;
            return std::make_shared<TranscriptionAdapter>(std::move(engine));
        },
        [] { return whisper_init(); },
    });
}

}  // namespace whisper_engine
