#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "runtime/sync.h"
#include "runtime/task.h"
#include "whisper_engine/hardware_profile.h"
#include "whisper_engine/model_catalogue.h"
#include "whisper_engine/transcription.h"

namespace ml::whisper {
class Context;
class StatePool;
}  // namespace ml::whisper

namespace whisper_engine {

// The Whisper engine: the model catalogue over one models directory, the loaded model, and
// decoding of 16 kHz mono audio into cleaned text. Model loads and decodes run on the
// blocking pool; decodes share the loaded model (read side of its lock), a load or unload
// waits for them (write side).
// Lifetime: shared (std::shared_ptr) by commands, workers and downloads; tasks it returns
// must finish before it is destroyed. Thread-safety: any thread; each member has its own
// async lock.
class WhisperEngine {
public:
    using HardwareSource = std::function<HardwareProfile()>;

    // `models_dir` empty: <config dir or home>/Murnavel/models, with a warning. Loads nothing,
    // creates nothing. Errors: "Could not find system data directory". `hardware` defaults
    // to detect_hardware_profile(), read at each load and decode.
    [[nodiscard]] static Result<std::shared_ptr<WhisperEngine>> new_with_models_dir(
        std::optional<std::filesystem::path> models_dir, HardwareSource hardware = {});

    const std::filesystem::path& models_dir() const { return m_models_dir; }

    // The twelve catalogue rows with the state of their files; refills the model table.
    runtime::Task<std::vector<ModelInfo>> discover_models();
    // Checks the first four bytes for a ggml, ggmf or GGUF magic. Errors: "Failed to open
    // model file: ...", "Failed to read model file header: ...", "Invalid model file: missing
    // GGML/GGUF magic number. Found: \"...\"".
    static runtime::Task<Result<void>> validate_model_file(std::filesystem::path path);
    // Removes the file of an Available or Corrupted model and marks it Missing; the success
    // message names the model.
    runtime::Task<Result<std::string>> delete_model(std::string name);

    // Passes the local-AI gate, then loads the model named by an Available table row.
    runtime::Task<Result<void>> load_model(std::string name);
    // True when a model was loaded.
    runtime::Task<bool> unload_model();
    runtime::Task<bool> is_model_loaded();
    runtime::Task<std::optional<std::string>> get_current_model();

    // Errors: "No model loaded. Please load a model first.", or the decoder's error.
    runtime::Task<Result<std::string>> transcribe_audio(std::vector<float> samples,
                                                        std::optional<std::string> language);
    // `abort`: once set (a caller's time limit), the decode ends at its next token with
    // "decode: aborted".
    runtime::Task<Result<TranscriptionResult>> transcribe_audio_with_confidence(
        std::vector<float> samples, std::optional<std::string> language,
        std::shared_ptr<const std::atomic<bool>> abort = nullptr);

    // The model table's row (for downloads and tests); empty when the model has none.
    runtime::Task<std::optional<ModelInfo>> model_row(std::string name);
    // Sets a row's status (downloads); does nothing for a name without a row.
    runtime::Task<void> set_model_status(std::string name, ModelStatus status);

    using DownloadProgressCallback = std::function<void(uint8_t percent)>;
    // Streams a downloadable catalogue model from the model store into its file (through
    // "<file>.part", checked and renamed), reporting whole percents (0 while no size is known,
    // at most one per point or every 2 s, and 100 at the end). Rows of running downloads read
    // Downloading with their progress; a failure removes the part, keeps any earlier file and
    // rescans the row. Errors: "Download already in progress for model: <name>", "Unsupported
    // model: <name>", "Download failed with status: 404 Not Found", "Download cancelled by
    // user", "Download incomplete: ...", "Checksum mismatch for <name>: ...", and others.
    runtime::Task<Result<void>> download_model(std::string name,
                                               DownloadProgressCallback on_progress = {});
    // Stops the running download of `name` and waits (up to 2 s) for it to end; without one
    // it changes nothing.
    runtime::Task<void> cancel_download(std::string name);

    static std::string clean_repetitive_text(std::string_view text);
    static float calculate_repetition_ratio(std::string_view text);

private:
    WhisperEngine(std::filesystem::path models_dir, HardwareSource hardware);
    runtime::Task<bool> unload_locked();

    const std::filesystem::path m_models_dir;
    const HardwareSource m_hardware;

    runtime::AsyncRwLock m_context_lock{"whisper context"};
    std::shared_ptr<const ml::whisper::Context> m_context;  // guarded by m_context_lock
    // Decoding states of m_context kept between decodes; set and cleared with it.
    std::shared_ptr<ml::whisper::StatePool> m_states;  // guarded by m_context_lock

    runtime::AsyncRwLock m_current_lock{"whisper current model"};
    std::optional<std::string> m_current_model;  // guarded by m_current_lock

    runtime::AsyncRwLock m_models_lock{"whisper models"};
    std::map<std::string, ModelInfo> m_available;  // guarded by m_models_lock

    runtime::AsyncRwLock m_short_lock{"whisper short audio"};
    ShortAudioTracker m_short_audio;  // guarded by m_short_lock

    struct RunningDownload;
    // The running download's progress, when one runs for `name`.
    std::optional<uint8_t> download_progress(const std::string& name) const;

    mutable std::mutex m_downloads_mutex;
    std::map<std::string, std::shared_ptr<RunningDownload>> m_downloads;  // guarded by it

    runtime::AsyncMutex m_count_lock{"whisper transcription count"};
    uint64_t m_transcription_count = 0;  // guarded by m_count_lock
};

}  // namespace whisper_engine
