#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"
#include "runtime/sync.h"
#include "runtime/task.h"

namespace ml::whisper {
class Context;
}

// A language pack: one fixed Whisper model file in its own folder, decoded with beam search in
// one language. The Korean and Japanese packs are this engine over two pack tables.
namespace speech_pack {

struct PackSpec {
    std::string_view engine_name;  // "KoreanEngine"
    std::string_view lower;        // "korean", in messages
    std::string_view title;        // "Korean", in messages
    std::string_view directory;    // the pack folder under models
    std::string_view file_name;
    uint64_t expected_size;
    std::string_view language;   // decoding language
    std::string_view gate_name;  // the local-AI gate's wording

    // Nine tenths of the expected size, rounded down: a file this large counts as complete.
    uint64_t min_complete_size() const { return expected_size * 9 / 10; }
};

struct Available {
    bool operator==(const Available&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
struct Downloading {
    uint8_t progress = 0;
    bool operator==(const Downloading&) const = default;
};
struct Corrupted {
    std::string reason;
    bool operator==(const Corrupted&) const = default;
};
using PackStatus = std::variant<Available, Missing, Downloading, Corrupted>;

// "Available" / "Missing", {"Downloading":{"progress":N}}, {"Corrupted":{"reason":"..."}}.
void to_json(nlohmann::ordered_json& out, const PackStatus& status);

struct PackModelInfo {
    std::string name;
    PackStatus status;
    uint64_t size_bytes = 0;
    std::filesystem::path path;
};
// Keys name, status, size_bytes, path. Errors: "path contains invalid UTF-8 characters".
[[nodiscard]] Result<nlohmann::ordered_json> to_json(const PackModelInfo& info);

// Lifetime: shared by commands and the transcription service. Thread-safety: any task; the
// context lock's read side covers a transcription, its write side only the swap.
class PackEngine {
public:
    // Creates <models>/<pack folder> when missing. Errors: "Failed to create korean models
    // directory: <cause>".
    [[nodiscard]] static Result<std::shared_ptr<PackEngine>> create(
        const PackSpec& spec, const std::filesystem::path& models);
    ~PackEngine();

    const PackSpec& spec() const { return m_spec; }
    const std::filesystem::path& models_dir() const { return m_models_dir; }
    std::filesystem::path model_path() const { return m_models_dir / m_spec.file_name; }

    // Passes the local-AI gate, then loads the model file (a no-op when one is loaded).
    runtime::Task<Result<void>> load_model();
    // True when a context was held.
    runtime::Task<bool> unload_model();
    runtime::Task<bool> is_model_loaded();
    // Downloading while a download holds the permit, else by the file's size.
    runtime::Task<PackStatus> get_model_status();
    runtime::Task<PackModelInfo> get_model_info();
    // Nothing to compile on the CPU: checks the file with the model reader once, which also
    // brings it into the page cache. Errors: "Korean model file not found for pre-warm".
    runtime::Task<Result<void>> pre_warm_model();
    // Fewer than 1,600 samples give "" without decoding. Errors: "Korean model not loaded",
    // "Failed to create whisper state: ...", "Korean transcription failed: ...".
    runtime::Task<Result<std::string>> transcribe_audio(std::vector<float> samples);

    // The download's guard and progress (one download at a time, never waited for).
    runtime::Semaphore& download_permit() { return m_download_permit; }
    runtime::Task<void> set_download_progress(uint8_t progress);

private:
    PackEngine(const PackSpec& spec, std::filesystem::path models_dir);

    const PackSpec& m_spec;
    const std::filesystem::path m_models_dir;
    runtime::AsyncRwLock m_context_lock{"pack context"};
    std::shared_ptr<const ml::whisper::Context> m_context;  // guarded by m_context_lock
    runtime::Semaphore m_download_permit{1, "pack download"};
    runtime::AsyncRwLock m_progress_lock{"pack download progress"};
    uint8_t m_progress = 0;  // guarded by m_progress_lock
};

}  // namespace speech_pack
