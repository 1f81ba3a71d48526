#include "llm/download.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "runtime/runtime.h"

namespace llm {
namespace {

constexpr std::string_view kModule = "llm";

// State of one transfer, shared with curl's callbacks on the blocking thread.
struct Transfer {
    const DownloadRequest* request = nullptr;
    const ProgressSink* sink = nullptr;
    std::filesystem::path temp_path;
    CURL* curl = nullptr;
    std::FILE* file = nullptr;
    std::string status_line;  // of the last response (redirects each start a new one)
    bool responded = false;   // a 2xx status arrived and the body began
    std::string failure;      // set by a callback that stopped the transfer
    uint64_t total = 0;
    uint64_t downloaded = 0;
    unsigned last_percent = 0;

    void send(const char* status, unsigned progress, uint64_t downloaded_bytes,
              uint64_t total_bytes, std::optional<std::string> error = std::nullopt) const {
        (*sink)({request->model_id, request->kind, progress, downloaded_bytes, total_bytes, status,
                 std::move(error)});
    }
};

long response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// "404 Not Found" from the status line, or the bare code when it has no reason phrase.
std::string status_text(const Transfer& t) {
    const std::string& line = t.status_line;
    size_t space = line.find(' ');
    if (space != std::string::npos) {
        std::string rest = line.substr(space + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
        if (!rest.empty()) return rest;
    }
    return std::to_string(response_code(t.curl));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t.status_line = std::string(line);
    return size * count;
}

// Opens the temporary file once a successful response starts; step order as the caller sees it:
// status checked, total known, file created.
bool begin_body(Transfer& t) {
    const long code = response_code(t.curl);
    if (code < 200 || code > 299) {
        t.failure =
            fmt::format("Download failed with HTTP {} for {}", status_text(t), t.request->url);
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.total = length >= 0 ? static_cast<uint64_t>(length)
                          : std::max<uint64_t>(t.request->expected_size, 1);
    t.file = std::fopen(t.temp_path.c_str(), "wb");
    if (!t.file) {
        t.failure = fmt::format("Failed to create temp file: {}", std::strerror(errno));
        return false;
    }
    t.responded = true;
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t.responded && !begin_body(t)) return 0;
    if (std::fwrite(data, 1, n, t.file) != n) {
        t.failure = fmt::format("Failed to write chunk: {}", std::strerror(errno));
        return 0;
    }
    t.downloaded += n;
    const double ratio = t.total == 0 ? 0.0 : double(t.downloaded) / double(t.total) * 100.0;
    const auto percent = static_cast<unsigned>(std::min(255.0, ratio));
    if (percent >= t.last_percent + 1 || percent == 100) {
        t.last_percent = percent;
        t.send("downloading", percent, t.downloaded, t.total);
    }
    return n;
}

// Steps from the client's creation to the flushed file, on a blocking thread.
Result<void> transfer(Transfer& t) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(
        initialised ? curl_easy_init() : nullptr, curl_easy_cleanup);
    if (!curl) return error("Failed to create HTTP client: curl initialisation failed");
    t.curl = curl.get();
    char curl_error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(t.curl, CURLOPT_URL, t.request->url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, static_cast<long>(t.request->timeout.count()));
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(t.curl);
    auto close_file = [&]() -> Result<void> {
        if (!t.file) return {};
        std::FILE* file = std::exchange(t.file, nullptr);
        const bool flushed = std::fflush(file) == 0;
        const int flush_errno = errno;
        std::fclose(file);
        if (!flushed)
            return error(fmt::format("Failed to flush file: {}", std::strerror(flush_errno)));
        return {};
    };
    if (!t.failure.empty()) {
        (void)close_file();
        return error(t.failure);
    }
    if (rc != CURLE_OK) {
        (void)close_file();
        const std::string cause = curl_error[0] ? curl_error : curl_easy_strerror(rc);
        if (t.responded || response_code(t.curl) != 0)
            return error("Download stream error: " + cause);
        return error("Download request failed: " + cause);
    }
    // An empty body never reached the write callback: check the status and create the file now.
    if (!t.responded && !begin_body(t)) return error(t.failure);
    return close_file();
}

}  // namespace

nlohmann::ordered_json to_json(const DownloadProgress& p) {
    nlohmann::ordered_json out;
    out["model_id"] = p.model_id;
    out["kind"] = p.kind;
    out["progress"] = p.progress;
    out["downloaded_bytes"] = p.downloaded_bytes;
    out["total_bytes"] = p.total_bytes;
    out["status"] = p.status;
    out["error"] = p.error ? nlohmann::ordered_json(*p.error) : nlohmann::ordered_json(nullptr);
    return out;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                            std::fclose);
    if (!file) return error(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return error("digest initialisation failed");
    std::vector<unsigned char> buffer(1 << 20);
    while (true) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        if (n < buffer.size()) {
            if (std::ferror(file.get()))
                return error(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

runtime::Task<Result<void>> download_file_with_progress(DownloadRequest request,
                                                        ProgressSink sink) {
    if (!request.destination.has_filename())
        co_return error(fmt::format("invalid destination path: {}", request.destination.string()));
    if (!request.destination.has_parent_path())
        co_return error(fmt::format("destination has no parent: {}", request.destination.string()));
    const auto parent = request.destination.parent_path();
    // Work for the blocking pool is named first: g++ 12 mishandles lambda temporaries inside
    // co_await expressions.
    auto make_folders = [parent]() -> Result<void> {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return error(
                fmt::format("Failed to create directory {}: {}", parent.string(), ec.message()));
        return {};
    };
    auto created = co_await runtime::spawn_blocking(make_folders);
    CO_TRY(std::move(created));

    Transfer t;
    t.request = &request;
    t.sink = &sink;
    t.temp_path = parent / (request.destination.filename().string() + ".downloading");
    t.total = request.expected_size;
    t.send("downloading", 0, 0, request.expected_size);
    logging::info(kModule,
                  "Tessalune LLM: downloading {} for spec '{}' ({} bytes expected, kind={})",
                  request.url, request.model_id, request.expected_size, request.kind);

    // Steps whose failure sends the one "error" event.
    auto checks = [&]() -> runtime::Task<Result<void>> {
        auto run_transfer = [&t] { return transfer(t); };
        auto moved = co_await runtime::spawn_blocking(run_transfer);
        CO_TRY(std::move(moved));
        if (request.expected_size != 0) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(t.temp_path, ec);
            if (ec) co_return error("Failed to read temp file metadata: " + ec.message());
            if (size != request.expected_size) {
                std::filesystem::remove(t.temp_path, ec);
                co_return error(fmt::format("Size mismatch for {}: expected {} bytes, got {}",
                                            request.url, request.expected_size, size));
            }
        }
        if (!request.sha256.empty()) {
            t.send("verifying", 100, t.downloaded, t.total);
            auto path = t.temp_path;
            auto hash = [path] { return sha256_file(path); };
            auto digest = co_await runtime::spawn_blocking(hash);
            if (!digest) co_return error("SHA256 verification failed: " + digest.error());
            if (*digest != request.sha256) {
                std::error_code ec;
                std::filesystem::remove(t.temp_path, ec);
                co_return error(fmt::format("SHA256 mismatch for {}: expected {}, got {}",
                                            request.url, request.sha256, *digest));
            }
        }
        auto from = t.temp_path, to = request.destination;
        auto move_into_place = [from, to]() -> Result<void> {
            std::error_code ec;
            std::filesystem::rename(from, to, ec);
            if (ec) return error("Failed to move downloaded file: " + ec.message());
            return {};
        };
        auto renamed = co_await runtime::spawn_blocking(move_into_place);
        co_return renamed;
    };
    auto checked = co_await checks();
    if (!checked) {
        t.send("error", t.last_percent, t.downloaded, t.total, checked.error());
        co_return checked;
    }
    t.send("complete", 100, t.total, t.total);
    logging::info(kModule, "Tessalune LLM: download complete — {}", request.destination.string());
    co_return Result<void>{};
}

}  // namespace llm
