// PackEngine's download: verification of an existing file, free space, attempts with retries.
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "llm/download.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "speech_pack/pack_engine.h"

#ifndef MURNAVEL_MODEL_STORE_URL
#define MURNAVEL_MODEL_STORE_URL ""
#endif
#ifndef MURNAVEL_KOREAN_SHA256
#define MURNAVEL_KOREAN_SHA256 ""
#endif
#ifndef MURNAVEL_KOTOBA_SHA256
#define MURNAVEL_KOTOBA_SHA256 ""
#endif

namespace speech_pack {
namespace {

constexpr std::string_view kModule = "speech_pack";
constexpr int kAttempts = 3;

std::string setting(const char* variable, const char* built_in) {
    const char* value = variable ? std::getenv(variable) : nullptr;
    return value && *value ? value : built_in;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex(const unsigned char* bytes, unsigned length) {
    std::string out;
    for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

}  // namespace

PackSettings settings_from_environment(const PackSpec& spec) {
    PackSettings settings;
    settings.base_url = setting("MURNAVEL_MODEL_STORE_URL", MURNAVEL_MODEL_STORE_URL);
    const char* built_in = std::string_view(spec.digest_variable) == "MURNAVEL_KOREAN_SHA256"
                               ? MURNAVEL_KOREAN_SHA256
                               : MURNAVEL_KOTOBA_SHA256;
    settings.sha256 = setting(spec.digest_variable, built_in);
    for (char& c : settings.sha256)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return settings;
}

std::optional<uint64_t> free_megabytes(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize / 1'048'576;
}

bool PackEngine::is_model_available() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(model_path(), ec);
    return !ec && size >= m_spec.min_complete_size();
}

runtime::Task<Result<void>> PackEngine::verify_model() {
    std::error_code ec;
    if (!std::filesystem::exists(model_path(), ec)) co_return error("Model file not found");
    if (m_settings.sha256.empty()) co_return Result<void>{};
    auto hash = [path = model_path()] { return llm::sha256_file(path); };
    auto digest = co_await runtime::spawn_blocking(std::move(hash));
    if (!digest) co_return error("Failed to read model file: " + digest.error());
    if (*digest != m_settings.sha256)
        co_return error(fmt::format("SHA256 mismatch. Expected {}, got {}. Model may be corrupted.",
                                    m_settings.sha256, *digest));
    co_return Result<void>{};
}

void PackEngine::cleanup_stale_downloads() const {
    const auto partial = m_models_dir / (std::string(m_spec.file_name) + ".downloading");
    std::error_code ec;
    if (!std::filesystem::exists(partial, ec)) return;
    logging::info(kModule, "Cleaning up stale {} download temp file: {}", m_spec.lower,
                  partial.string());
    if (!std::filesystem::remove(partial, ec) || ec)
        logging::warn(kModule, "Failed to remove stale temp file: {}", ec.message());
}

runtime::Task<Result<void>> PackEngine::download_model(std::function<void(uint8_t)> progress) {
    runtime::Semaphore::Permit permit;
    if (!m_download_permit.try_acquire(permit))
        co_return error(fmt::format("{} model download already in progress", m_spec.title));
    if (is_model_available()) {
        auto verified = co_await verify_model();
        if (verified) {
            logging::info(kModule, "{} model already exists and verified, skipping download",
                          m_spec.title);
            co_return Result<void>{};
        }
        logging::warn(kModule, "Existing {} model failed verification ({}), re-downloading",
                      m_spec.lower, verified.error());
        std::error_code ignored;
        std::filesystem::remove(model_path(), ignored);
    }
    auto free_mb = m_settings.free_mb;
    // Named before it is awaited: g++ 12 destroys a lambda temporary inside co_await twice.
    auto measure = [free_mb, dir = m_models_dir] { return free_mb(dir); };
    auto space = co_await runtime::spawn_blocking(std::move(measure));
    if (!space) {
        logging::debug(kModule, "Disk space check skipped (unable to determine available space)");
    } else if (*space < m_spec.required_mb()) {
        co_return error(fmt::format("Insufficient disk space. Need {} MB, only {} MB available.",
                                    m_spec.required_mb(), *space));
    } else {
        logging::debug(kModule, "Disk space check passed: {} MB available, {} MB required", *space,
                       m_spec.required_mb());
    }
    m_progress = 0;
    m_cancel = false;
    std::string last_error = fmt::format("Download failed after {} attempts", kAttempts);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto done = co_await download_attempt(progress, attempt);
        if (done) co_return Result<void>{};
        last_error = done.error();
        logging::error(kModule, "{}_download_failed: error={}, retry_count={}/{}", m_spec.lower,
                       last_error, attempt, kAttempts);
        if (last_error.find("cancelled") != std::string::npos ||
            last_error.find("disk space") != std::string::npos)
            co_return error(last_error);
        if (attempt < kAttempts) co_await m_settings.sleep(std::chrono::seconds(1 << attempt));
    }
    co_return error(last_error);
}

runtime::Task<Result<void>> PackEngine::download_attempt(
    const std::function<void(uint8_t)>& progress, int attempt) {
    const std::string url = m_settings.base_url + std::string(m_spec.url_path);
    logging::info(kModule, "{}_download_started: url={}, expected_size_mb={}, attempt={}/{}",
                  m_spec.lower, url, m_spec.expected_mb(), attempt, kAttempts);
    const auto partial = m_models_dir / (std::string(m_spec.file_name) + ".downloading");
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);

    struct Transfer {
        std::optional<long> status;
        uint64_t total = 0, downloaded = 0;
        unsigned last_percent = 0;
        std::unique_ptr<std::FILE, FileCloser> file;
        std::string failure;  // set by the chunk handler when it stops the transfer
        std::unique_ptr<EVP_MD_CTX, DigestFree> digest{EVP_MD_CTX_new()};
        std::atomic<int64_t> last_activity{
            std::chrono::steady_clock::now().time_since_epoch().count()};
        std::atomic<bool> idle{false};
    };
    auto t = std::make_shared<Transfer>();
    if (!t->digest || EVP_DigestInit_ex(t->digest.get(), EVP_sha256(), nullptr) != 1)
        co_return error("Download request failed: cannot start SHA-256");
    net::HttpRequest request;
    request.url = url;
    request.schemes = net::Schemes::HttpsOrLoopbackHttp;
    request.connect_timeout = m_settings.connect_timeout;
    request.keep_going = [this, t, idle = m_settings.idle_timeout] {
        if (m_cancel) return false;
        const auto quiet =
            std::chrono::steady_clock::now().time_since_epoch().count() - t->last_activity.load();
        if (std::chrono::steady_clock::duration(quiet) > idle) {
            t->idle = true;
            return false;
        }
        return true;
    };
    const uint64_t expected = m_spec.expected_size;
    auto fetch = [this, request, t, partial, expected, progress]() {
        return net::get_streamed(
            request,
            [&](const net::ResponseHead& head) {
                t->status = head.status;
                t->total = head.content_length.value_or(expected);
                if (head.status < 200 || head.status > 299) return;
                t->file.reset(std::fopen(partial.c_str(), "wb"));
                if (!t->file)
                    t->failure = fmt::format("Failed to create temp download file: {}",
                                             std::strerror(errno));
            },
            [&](std::string_view chunk) {
                if (m_cancel) return false;
                if (!t->file) return false;
                t->last_activity = std::chrono::steady_clock::now().time_since_epoch().count();
                if (std::fwrite(chunk.data(), 1, chunk.size(), t->file.get()) != chunk.size()) {
                    t->failure =
                        fmt::format("Failed to write download chunk: {}", std::strerror(errno));
                    return false;
                }
                EVP_DigestUpdate(t->digest.get(), chunk.data(), chunk.size());
                t->downloaded += chunk.size();
                const auto percent = static_cast<unsigned>(std::min<double>(
                    255.0, static_cast<double>(t->downloaded) * 100.0 /
                               static_cast<double>(std::max<uint64_t>(t->total, 1))));
                if (percent != t->last_percent) {
                    t->last_percent = percent;
                    m_progress = static_cast<uint8_t>(percent);
                    if (progress) progress(static_cast<uint8_t>(percent));
                    if (percent % 5 == 0)
                        logging::debug(kModule, "{}_download_progress: percent={}, bytes={}/{}",
                                       m_spec.lower, percent, t->downloaded, t->total);
                }
                return true;
            });
    };
    auto fetched = co_await runtime::spawn_blocking(std::move(fetch));
    const bool flushed = !t->file || std::fflush(t->file.get()) == 0;
    const std::string flush_error = flushed ? "" : std::strerror(errno);
    t->file.reset();
    if (m_cancel) {
        logging::info(kModule, "{}_download_cancelled: bytes_downloaded={}", m_spec.lower,
                      t->downloaded);
        std::filesystem::remove(partial, ignored);
        co_return error("Download cancelled by user");
    }
    if (t->status && (*t->status < 200 || *t->status > 299))
        co_return error("Download failed with HTTP status: " + net::status_line(*t->status));
    if (!t->failure.empty()) co_return error(t->failure);
    if (t->idle)
        co_return error(fmt::format("Error reading download stream: no data for {} s",
                                    m_settings.idle_timeout.count()));
    if (!fetched) {
        if (!t->status) co_return error("Download request failed: " + fetched.error());
        co_return error("Error reading download stream: " + fetched.error());
    }
    if (!flushed) co_return error(flush_error);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(t->digest.get(), digest, &length);
    const std::string actual = hex(digest, length);
    if (!m_settings.sha256.empty() && actual != m_settings.sha256) {
        logging::error(kModule, "SHA256 mismatch! Expected: {}, Got: {}", m_settings.sha256,
                       actual);
        std::filesystem::remove(partial, ignored);
        co_return error(fmt::format("SHA256 verification failed. Expected {}, got {}",
                                    m_settings.sha256, actual));
    }
    logging::info(kModule, "{}_download_completed: sha256_verified={}, size={}", m_spec.lower,
                  !m_settings.sha256.empty(), t->downloaded);
    std::error_code ec;
    std::filesystem::rename(partial, model_path(), ec);
    if (ec) co_return error("Failed to rename temp file to final path: " + ec.message());
    co_return Result<void>{};
}

}  // namespace speech_pack
