#include "llm/download.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "net/http_client.h"
#include "paths/private_files.h"
#include "runtime/runtime.h"

namespace llm {
namespace {

constexpr std::string_view kModule = "llm";

// State of one transfer, shared with the client's callbacks on the blocking thread.
struct Transfer {
    const DownloadRequest* request = nullptr;
    const ProgressSink* sink = nullptr;
    std::filesystem::path temp_path;
    std::FILE* file = nullptr;
    bool responded = false;  // the head of the final response arrived
    std::string failure;     // set by a callback that stopped the transfer
    uint64_t total = 0;
    uint64_t downloaded = 0;
    unsigned last_percent = 0;

    void send(const char* status, unsigned progress, uint64_t downloaded_bytes,
              uint64_t total_bytes, std::optional<std::string> error = std::nullopt) const {
        (*sink)({request->model_id, request->kind, progress, downloaded_bytes, total_bytes, status,
                 std::move(error)});
    }
};

// Opens the temporary file once a successful response starts; step order as the caller sees it:
// status checked, total known, file created.
bool begin_body(Transfer& t, const net::ResponseHead& head) {
    t.responded = true;
    if (head.status < 200 || head.status > 299) {
        t.failure = fmt::format("Download failed with HTTP {} for {}", net::status_line(head.status),
                                t.request->url);
        return false;
    }
    t.total = head.content_length ? *head.content_length
                                  : std::max<uint64_t>(t.request->expected_size, 1);
    // Like every file in the application's folders, the user's alone.
    auto fd = paths::open_private_file(t.temp_path, O_TRUNC);
    if (fd) {
        t.file = ::fdopen(*fd, "wb");
        if (!t.file) ::close(*fd);
    }
    if (!t.file) {
        t.failure = fmt::format("Failed to create temp file: {}", std::strerror(errno));
        return false;
    }
    return true;
}

bool write_chunk(Transfer& t, std::string_view chunk) {
    if (!t.file) return false;  // the head refused the response
    if (std::fwrite(chunk.data(), 1, chunk.size(), t.file) != chunk.size()) {
        t.failure = fmt::format("Failed to write chunk: {}", std::strerror(errno));
        return false;
    }
    t.downloaded += chunk.size();
    const double ratio = t.total == 0 ? 0.0 : double(t.downloaded) / double(t.total) * 100.0;
    const auto percent = static_cast<unsigned>(std::min(255.0, ratio));
    if (percent >= t.last_percent + 1 || percent == 100) {
        t.last_percent = percent;
        t.send("downloading", percent, t.downloaded, t.total);
    }
    return true;
}

// Steps from the request to the flushed file, on a blocking thread.
Result<void> transfer(Transfer& t) {
    net::HttpRequest request;
    request.url = t.request->url;
    request.timeout = t.request->timeout;
    // The model files run in-process: never over plain http, nor redirected to it.
    request.schemes = net::Schemes::HttpsOrLoopbackHttp;
    auto on_head = [&t](const net::ResponseHead& head) { (void)begin_body(t, head); };
    auto on_chunk = [&t](std::string_view chunk) { return write_chunk(t, chunk); };
    auto done = net::get_streamed(request, on_head, on_chunk);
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
    if (!done) {
        (void)close_file();
        if (t.responded) return error("Download stream error: " + done.error());
        return error("Download request failed: " + done.error());
    }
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
