#include "llm/llm_engine_toggle.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/repositories/user_preferences.h"
#include "logging/log.h"

namespace llm {
namespace {

constexpr std::string_view kModule = "llm";
constexpr std::string_view kEngine = "tessalune";

// Whether the file at `path` must be fetched: absent, or a size other than `expected` (0 takes
// any size). Errors: "Failed to check <path>: <cause>" for a path that cannot be examined (a
// symlink loop, a permission), the file system's text for an unreadable size.
Result<bool> needs_download(const std::filesystem::path& path, uint64_t expected, uint64_t* found) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec) return error(fmt::format("Failed to check {}: {}", path.string(), ec.message()));
        return true;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return error(ec.message());
    *found = size;
    return expected != 0 && size != expected;
}

}  // namespace

nlohmann::ordered_json to_json(const TessaluneModelInfo& info) {
    nlohmann::ordered_json out;
    out["model_id"] = info.model_id;
    out["path"] = info.path;
    out["filename"] = info.filename;
    out["hf_tokenizer_id"] = info.hf_tokenizer_id;
    out["exists"] = info.exists;
    return out;
}

runtime::Task<Result<std::string>> ensure_ready_for_language(
    TessaluneEngine& engine, std::string language, std::optional<std::filesystem::path> models,
    ProgressSink sink) {
    const GgufSpec& spec = engine.catalogue().resolve_spec_for_language(language);
    std::filesystem::path destination;
    {
        auto semaphore = co_await engine.catalogue().acquire_download_semaphore(spec);
        auto permit = co_await semaphore->acquire();
        if (!models) co_return error("Could not determine models directory");
        destination = *models / spec.filename;

        uint64_t found = 0;
        auto fetch = needs_download(destination, spec.size_bytes, &found);
        CO_TRY(std::move(fetch));
        if (!*fetch) {
            logging::info(kModule, "Tessalune LLM: spec '{}' gguf already on disk at {}", spec.id,
                          destination.string());
        } else {
            if (std::error_code ec; std::filesystem::exists(destination, ec))
                logging::info(kModule,
                              "Tessalune LLM: spec '{}' gguf has wrong size ({} != expected {}); "
                              "re-downloading",
                              spec.id, found, spec.size_bytes);
            // Named, not a temporary: g++ 12 destroys temporaries inside co_await twice.
            DownloadRequest request{spec.url, destination, spec.sha256,
                                    spec.id,  "gguf",      spec.size_bytes};
            auto downloaded = co_await download_file_with_progress(std::move(request), sink);
            CO_TRY(std::move(downloaded));
        }

        if (spec.tokenizer_files.empty()) {
            logging::info(kModule,
                          "Tessalune LLM: tokenizer files for spec '{}' are not pinned yet; "
                          "skipping the mirror "
                          "download (the inference engine reads what it needs from the model file)",
                          spec.id);
        } else {
            auto tokenizers = tokenizer_dir_for_spec(spec);
            if (!tokenizers) co_return error("Could not determine tokenizer directory");
            const auto dir = *models / "tokenizers" / spec.tokenizer_dir;
            for (const TokenizerFile& file : spec.tokenizer_files) {
                const auto path = dir / file.name;
                uint64_t size = 0;
                auto fetch_file = needs_download(path, file.size, &size);
                CO_TRY(std::move(fetch_file));
                if (!*fetch_file) continue;
                if (std::error_code ec; std::filesystem::exists(path, ec))
                    logging::info(kModule,
                                  "Tessalune LLM: tokenizer file {} has wrong size ({} != {}); "
                                  "re-downloading",
                                  file.name, size, file.size);
                DownloadRequest request{spec.tokenizer_base_url + file.name,
                                        path,
                                        file.sha256,
                                        spec.id,
                                        "tokenizer",
                                        file.size};
                auto downloaded = co_await download_file_with_progress(std::move(request), sink);
                CO_TRY(std::move(downloaded));
            }
        }
    }  // the permit is released before the load, which takes it itself

    auto loaded = co_await engine.ensure_loaded_for_language(language);
    if (!loaded) co_return error("Tessalune engine load failed: " + loaded.error());
    co_return destination.string();
}

Result<TessaluneModelInfo> model_info_for_language(
    const Catalogue& catalogue, std::string_view language,
    const std::optional<std::filesystem::path>& models) {
    const GgufSpec& spec = catalogue.resolve_spec_for_language(language);
    if (!models) return error("Could not determine data directory");
    const auto path = *models / spec.filename;
    std::error_code ec;
    return TessaluneModelInfo{spec.id, path.string(), spec.filename, spec.hf_tokenizer_id,
                              std::filesystem::exists(path, ec)};
}

Result<void> set_llm_engine(const database::Pool& pool, std::string engine) {
    if (engine == "ollama") engine = kEngine;
    if (engine != kEngine)
        return error(fmt::format("Invalid LLM engine: '{}'. Must be one of: {}", engine, kEngine));
    auto stored =
        database::repositories::UserPreferencesRepository::set(pool, "llm_engine", engine);
    if (!stored) return error("Failed to persist LLM engine preference: " + stored.error());
    logging::info(kModule, "LLM engine set to: {}", engine);
    return {};
}

std::string get_llm_engine(const database::Pool& pool) {
    // Only one engine exists: whatever is stored, and a failed read, answer it.
    (void)database::repositories::UserPreferencesRepository::get(pool, "llm_engine");
    return std::string(kEngine);
}

}  // namespace llm
