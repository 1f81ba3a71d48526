#include "whisper_engine/whisper_engine.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "logging/log.h"
#include "paths/paths.h"
#include "utils/text.h"
#include "whisper_engine/repetition_filter.h"

namespace whisper_engine {
namespace {

constexpr std::string_view kModule = "whisper_engine";

}  // namespace

WhisperEngine::WhisperEngine(std::filesystem::path models_dir, HardwareSource hardware)
    : m_models_dir(std::move(models_dir)), m_hardware(std::move(hardware)) {}

Result<std::shared_ptr<WhisperEngine>> WhisperEngine::new_with_models_dir(
    std::optional<std::filesystem::path> models_dir, HardwareSource hardware) {
    std::filesystem::path dir;
    if (models_dir && !models_dir->empty()) {
        dir = *models_dir;
    } else {
        logging::warn(kModule, "WhisperEngine: No models directory provided, using fallback path");
        auto base = paths::resolve(paths::BaseDirectory::Config);
        if (!base) base = paths::resolve(paths::BaseDirectory::Home);
        if (!base) return error("Could not find system data directory");
        dir = *base / "Murnavel" / "models";
    }
    logging::info(kModule, "WhisperEngine using models directory: {}", dir.string());
#ifdef NDEBUG
    logging::info(kModule, "Debug mode: false");
#else
    logging::info(kModule, "Debug mode: true");
#endif
    if (!hardware) hardware = detect_hardware_profile;
    return std::shared_ptr<WhisperEngine>(new WhisperEngine(std::move(dir), std::move(hardware)));
}

runtime::Task<Result<void>> WhisperEngine::validate_model_file(std::filesystem::path path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) co_return error(fmt::format("Failed to open model file: {}", std::strerror(errno)));
    unsigned char bytes[4];
    if (!file.read(reinterpret_cast<char*>(bytes), 4))
        co_return error("Failed to read model file header: failed to fill whole buffer");
    const uint32_t magic =
        bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    for (uint32_t accepted :
         {0x67676d6cu, 0x6c6d6767u, 0x67676d66u, 0x666d6767u, 0x46554747u, 0x55475546u})
        if (magic == accepted) co_return Result<void>{};
    const std::string found =
        utils::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes), 4));
    co_return error("Invalid model file: missing GGML/GGUF magic number. Found: " +
                    utils::debug_string(found));
}

runtime::Task<std::vector<ModelInfo>> WhisperEngine::discover_models() {
    std::vector<ModelInfo> rows;
    for (const CatalogueRow& row : catalogue()) {
        const auto file = m_models_dir / model_file_name(row.name);
        ModelStatus status = Missing{};
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (!ec) {
            const uint64_t file_mb = size / kMegabyte;
            const uint64_t min_mb = min_size_mb(row.size_mb);
            const Corrupted corrupted{size, min_mb * kMegabyte};
            if (size >= 2 * kMegabyte && file_mb >= min_mb) {
                auto valid = co_await validate_model_file(file);
                if (valid) {
                    status = Available{};
                } else {
                    logging::warn(
                        kModule,
                        "Model file {} has correct size but appears corrupted (failed validation)",
                        model_file_name(row.name));
                    status = corrupted;
                }
            } else if (size >= kMegabyte) {
                std::optional<Downloading> downloading;
                {
                    auto guard = co_await m_models_lock.read();
                    auto it = m_available.find(std::string(row.name));
                    if (it != m_available.end())
                        if (auto* d = std::get_if<Downloading>(&it->second.status))
                            downloading = *d;
                }
                if (downloading) {
                    logging::debug(
                        kModule, "Model {} appears to be downloading ({} MB so far, {}% complete)",
                        model_file_name(row.name), file_mb, downloading->progress);
                    status = *downloading;
                } else {
                    logging::warn(kModule,
                                  "Model file {} exists but is corrupted ({} MB, expected ~{} MB)",
                                  model_file_name(row.name), file_mb, row.size_mb);
                    status = corrupted;
                }
            }
        }
        // A running download writes beside the file; its row shows its progress.
        if (auto progress = download_progress(std::string(row.name)))
            status = Downloading{*progress};
        rows.push_back(ModelInfo{std::string(row.name), file, row.size_mb,
                                 std::string(row.accuracy), std::string(row.speed), status,
                                 std::string(row.description)});
    }
    auto guard = co_await m_models_lock.write();
    m_available.clear();
    for (const auto& info : rows) m_available.emplace(info.name, info);
    co_return rows;
}

runtime::Task<Result<std::string>> WhisperEngine::delete_model(std::string name) {
    logging::info(kModule, "Attempting to delete model: {}", name);
    std::optional<ModelInfo> row = co_await model_row(name);
    if (!row) co_return error(fmt::format("Model '{}' not found", name));
    const std::string status = status_debug(row->status);
    logging::info(kModule, "Model '{}' has status: {}", name, status);
    const bool available = std::holds_alternative<Available>(row->status);
    if (available) {
        logging::info(kModule, "Deleting available model '{}' (for cleanup)", name);
    } else if (const auto* c = std::get_if<Corrupted>(&row->status)) {
        logging::info(kModule,
                      "Deleting corrupted model '{}' (file size: {} bytes, expected min: {} bytes)",
                      name, c->file_size, c->expected_min_size);
    } else {
        co_return error(
            fmt::format("Can only delete corrupted or available models. Model '{}' has status: {}",
                        name, status));
    }
    std::error_code ec;
    if (!std::filesystem::exists(row->path, ec)) {
        logging::warn(kModule, "File '{}' does not exist, nothing to delete", row->path.string());
    } else if (!std::filesystem::remove(row->path, ec) || ec) {
        co_return error(
            fmt::format("Failed to delete file '{}': {}", row->path.string(), ec.message()));
    } else {
        if (available)
            logging::info(kModule, "Successfully deleted available model file: {}",
                          row->path.string());
        else
            logging::info(kModule, "Successfully deleted corrupted file: {}", row->path.string());
    }
    co_await set_model_status(name, Missing{});
    co_return available ? fmt::format("Successfully deleted model '{}'", name)
                        : fmt::format("Successfully deleted corrupted model '{}'", name);
}

runtime::Task<std::optional<ModelInfo>> WhisperEngine::model_row(std::string name) {
    auto guard = co_await m_models_lock.read();
    auto it = m_available.find(name);
    if (it == m_available.end()) co_return std::nullopt;
    ModelInfo row = it->second;
    if (auto progress = download_progress(name)) row.status = Downloading{*progress};
    co_return row;
}

runtime::Task<void> WhisperEngine::set_model_status(std::string name, ModelStatus status) {
    auto guard = co_await m_models_lock.write();
    auto it = m_available.find(name);
    if (it != m_available.end()) it->second.status = std::move(status);
}

std::string WhisperEngine::clean_repetitive_text(std::string_view text) {
    return whisper_engine::clean_repetitive_text(text);
}

float WhisperEngine::calculate_repetition_ratio(std::string_view text) {
    return whisper_engine::calculate_repetition_ratio(text);
}

}  // namespace whisper_engine
