// Loading, unloading and decoding of the Whisper engine.
#include <chrono>

#include <fmt/format.h>

#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "ml/whisper/context.h"
#include "ml/whisper/state.h"
#include "ml/whisper/state_pool.h"
#include "runtime/runtime.h"
#include "whisper_engine/repetition_filter.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine {
namespace {

constexpr std::string_view kModule = "whisper_engine";
constexpr const char* kNoModel = "No model loaded. Please load a model first.";

using ContextPtr = std::shared_ptr<const ml::whisper::Context>;

// The status check of a load; empty for an Available row.
std::optional<std::string> refusal(const std::string& name, const ModelStatus& status) {
    struct Visitor {
        const std::string& name;
        std::optional<std::string> operator()(const Available&) const { return std::nullopt; }
        std::optional<std::string> operator()(const Missing&) const {
            return fmt::format("Model {} is not downloaded", name);
        }
        std::optional<std::string> operator()(const Downloading&) const {
            return fmt::format("Model {} is currently downloading", name);
        }
        std::optional<std::string> operator()(const StatusError& e) const {
            return fmt::format("Model {} has error: {}", name, e.message);
        }
        std::optional<std::string> operator()(const Corrupted&) const {
            return fmt::format("Model {} is corrupted and cannot be loaded", name);
        }
    };
    return std::visit(Visitor{name}, status);
}

// One full decode on a state of its own (kept for the next decode), on the calling
// (blocking-pool) thread.
Result<std::vector<ml::whisper::Segment>> run_decode(ml::whisper::StatePool& states,
                                                     const ml::whisper::FullParams& params,
                                                     const std::vector<float>& samples) {
    auto state = TRY(states.take());
    auto done = state->full(params, samples);
    std::vector<ml::whisper::Segment> segments = state->segments();
    states.give_back(std::move(state));
    if (!done) return error(done.error());
    return segments;
}

}  // namespace

runtime::Task<Result<void>> WhisperEngine::load_model(std::string name) {
    if (auto allowed = local_ai::require(false, "Whisper model"); !allowed)
        co_return std::move(allowed);

    // The table stays read-locked for the whole load: the row's path is read at the end.
    auto table = co_await m_models_lock.read();
    auto it = m_available.find(name);
    if (it == m_available.end()) co_return error(fmt::format("Model {} not found", name));
    if (auto refused = refusal(name, it->second.status)) co_return error(*refused);
    const std::filesystem::path path = it->second.path;

    std::optional<std::string> current;
    {
        auto guard = co_await m_current_lock.read();
        current = m_current_model;
    }
    if (current == name) {
        logging::info(kModule, "Model {} is already loaded, skipping reload", name);
        co_return Result<void>{};
    }
    if (current) {
        logging::info(kModule, "Unloading current model '{}' before loading '{}'", *current, name);
        co_await unload_locked();
    }
    logging::info(kModule, "Loading model: {}", name);
    const HardwareProfile profile = m_hardware();
    const TierSettings tier = tier_settings(profile);

    const auto started = std::chrono::steady_clock::now();
    // Named callables: g++ 12 mishandles non-trivial temporaries inside co_await.
    auto read_model = [path]() -> Result<ContextPtr> {
        auto context = ml::whisper::Context::from_file(path);
        if (!context) return error(context.error());
        return ContextPtr(std::move(*context));
    };
    auto loaded = co_await runtime::spawn_blocking(std::move(read_model));
    if (!loaded) co_return error(fmt::format("Failed to load model {}: {}", name, loaded.error()));
    ContextPtr context = *loaded;
    {
        auto guard = co_await m_context_lock.write();
        // One idle state: its caches are as large as the model's context allows.
        m_states = std::make_shared<ml::whisper::StatePool>(context, 1);
        m_context = std::move(context);
    }
    {
        auto guard = co_await m_current_lock.write();
        m_current_model = name;
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logging::info(
        kModule,
        "Successfully loaded model: {} with {} (Performance Tier: {}, Beam Size: {}, Threads: {})",
        name, acceleration_text(profile.gpu_type, tier.flash_attention),
        tier_name(profile.performance_tier), tier.beam_size,
        tier.threads ? fmt::format("Some({})", *tier.threads) : std::string("None"));
    logging::debug(kModule, "model {} read in {:.2f} s", name, seconds);
    co_return Result<void>{};
}

runtime::Task<bool> WhisperEngine::unload_locked() {
    bool had = false;
    {
        auto guard = co_await m_context_lock.write();
        had = m_context != nullptr;
        m_states.reset();
        m_context.reset();
    }
    if (had) logging::info(kModule, "📉Whisper model unloaded");
    {
        auto guard = co_await m_current_lock.write();
        m_current_model.reset();
    }
    co_return had;
}

runtime::Task<bool> WhisperEngine::unload_model() {
    co_return co_await unload_locked();
}

runtime::Task<bool> WhisperEngine::is_model_loaded() {
    auto guard = co_await m_context_lock.read();
    co_return m_context != nullptr;
}

runtime::Task<std::optional<std::string>> WhisperEngine::get_current_model() {
    auto guard = co_await m_current_lock.read();
    co_return m_current_model;
}

runtime::Task<Result<std::string>> WhisperEngine::transcribe_audio(
    std::vector<float> samples, std::optional<std::string> language) {
    auto context_guard = co_await m_context_lock.read();
    if (!m_context) co_return error(kNoModel);
    const ml::whisper::FullParams params = decode_params(m_hardware(), language, 0.3f);
    const double duration = static_cast<double>(samples.size()) / 16000.0;

    ShortAudioTracker::Notes notes;
    {
        auto guard = co_await m_short_lock.write();
        notes = m_short_audio.observe(duration);
    }
    if (notes.warn_short)
        logging::warn(kModule,
                      "Audio duration is short ({:.1f}s < 1.0s). Consider padding the input audio "
                      "with silence. "
                      "Further short audio warnings will be suppressed.",
                      duration);
    if (notes.resumed) logging::info(kModule, "Audio duration normalized, resuming transcription");

    uint64_t n = 0;
    {
        auto guard = co_await m_count_lock.lock();
        n = ++m_transcription_count;
    }
    if (notes.start_line_allowed && (n % 10 == 0 || duration > 10.0))
        logging::info(kModule, "Starting transcription #{} of {} samples ({:.1f}s duration)", n,
                      samples.size(), duration);

    auto states = m_states;
    auto decode = [states, params, samples = std::move(samples)] {
        return run_decode(*states, params, samples);
    };
    auto decoded = co_await runtime::spawn_blocking(std::move(decode));
    if (!decoded) co_return error(decoded.error());

    const std::string joined = join_segments(*decoded);
    std::string filtered = whisper_engine::clean_repetitive_text(joined);
    if (!filtered.empty()) {
        // Transcript text stays out of the log: sizes only.
        if (filtered != joined)
            logging::info(kModule, "Cleaned repetitive transcription #{}: {} -> {} bytes", n,
                          joined.size(), filtered.size());
        if (n % 5 == 0 || filtered.size() > 50 || duration > 10.0)
            logging::info(kModule, "Transcription #{} result: {} bytes", n, filtered.size());
    }
    co_return filtered;
}

runtime::Task<Result<TranscriptionResult>> WhisperEngine::transcribe_audio_with_confidence(
    std::vector<float> samples, std::optional<std::string> language,
    std::shared_ptr<const std::atomic<bool>> abort) {
    auto context_guard = co_await m_context_lock.read();
    if (!m_context) co_return error(kNoModel);
    const HardwareProfile profile = m_hardware();
    ml::whisper::FullParams params =
        decode_params(profile, language, tier_settings(profile).temperature);
    params.abort = std::move(abort);
    auto states = m_states;
    auto decode = [states, params, samples = std::move(samples)] {
        return run_decode(*states, params, samples);
    };
    auto decoded = co_await runtime::spawn_blocking(std::move(decode));
    if (!decoded) co_return error(decoded.error());
    TranscriptionResult result = collect_with_confidence(*decoded, states->context().vocabulary());
    result.text = whisper_engine::clean_repetitive_text(result.text);
    co_return result;
}

}  // namespace whisper_engine
