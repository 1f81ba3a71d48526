#include "llm/gguf_spec.h"

#include <cstdlib>

#include "paths/paths.h"

#ifndef MURNAVEL_MODEL_STORE_URL
#define MURNAVEL_MODEL_STORE_URL ""
#endif
#ifndef MURNAVEL_MINISTRAL_SHA256
#define MURNAVEL_MINISTRAL_SHA256 ""
#endif
#ifndef MURNAVEL_QWEN_SHA256
#define MURNAVEL_QWEN_SHA256 ""
#endif

namespace llm {
namespace {

std::string setting(const char* variable, const char* built_in) {
    const char* value = std::getenv(variable);
    return value && *value ? value : built_in;
}

GgufSpec make_spec(const std::string& base, std::string id, std::string filename,
                   std::string sha256, std::string hf_tokenizer_id, std::string tokenizer_dir,
                   uint64_t size) {
    GgufSpec spec;
    spec.id = std::move(id);
    spec.url = base + "/models/llm/" + filename;
    spec.filename = std::move(filename);
    spec.sha256 = std::move(sha256);
    spec.hf_tokenizer_id = std::move(hf_tokenizer_id);
    spec.tokenizer_base_url = base + "/models/llm/tokenizers/" + tokenizer_dir + "/";
    spec.tokenizer_dir = std::move(tokenizer_dir);
    spec.size_bytes = size;
    return spec;
}

}  // namespace

Catalogue::Catalogue(const CatalogueSettings& s)
    : Catalogue(
          make_spec(s.base_url, "ministral-3", "Ministral-3-Instruct-Q4_K_M.gguf",
                    s.ministral_sha256, "mistralai/Ministral-3B-Instruct-2412",
                    "Ministral-3-Instruct-2410", 2'146'497'824),
          make_spec(s.base_url, "qwen2.5-3b", "Qwen2.5-3B-Instruct-Q4_K_M.gguf", s.qwen_sha256,
                    "Qwen/Qwen2.5-3B-Instruct", "Qwen2.5-3B-Instruct", 2'104'932'768)) {}

Catalogue::Catalogue(GgufSpec ministral, GgufSpec qwen)
    : m_ministral(std::move(ministral)), m_qwen(std::move(qwen)) {}

Catalogue& Catalogue::instance() {
    static Catalogue catalogue(CatalogueSettings{
        setting("MURNAVEL_MODEL_STORE_URL", MURNAVEL_MODEL_STORE_URL),
        setting("MURNAVEL_MINISTRAL_SHA256", MURNAVEL_MINISTRAL_SHA256),
        setting("MURNAVEL_QWEN_SHA256", MURNAVEL_QWEN_SHA256),
    });
    return catalogue;
}

const GgufSpec& Catalogue::resolve_spec_for_language(std::string_view language) const {
    std::string primary(language.substr(0, language.find('-')));
    for (char& c : primary)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (primary == "ja" || primary == "ko" || primary == "zh") return m_qwen;
    return m_ministral;
}

runtime::Task<std::shared_ptr<runtime::Semaphore>> Catalogue::acquire_download_semaphore(
    const GgufSpec& spec) {
    auto guard = co_await m_locks_mutex.lock();
    auto& semaphore = m_locks[&spec];
    if (!semaphore) semaphore = std::make_shared<runtime::Semaphore>(1, "gguf download " + spec.id);
    co_return semaphore;
}

std::optional<std::filesystem::path> models_dir() {
    auto data = paths::resolve(paths::BaseDirectory::Data);
    if (!data) return std::nullopt;
    return *data / "Murnavel" / "models" / "llm";
}

std::optional<std::filesystem::path> tokenizer_dir_for_spec(const GgufSpec& spec) {
    auto dir = models_dir();
    if (!dir) return std::nullopt;
    return *dir / "tokenizers" / spec.tokenizer_dir;
}

}  // namespace llm
