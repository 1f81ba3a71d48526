#include "llm/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "net/download.h"
#include "runtime/runtime.h"

namespace llm {
namespace {

constexpr std::string_view kModule = "llm";

// The interface's wording of a failed transfer.
std::string describe(const net::DownloadError& e, const DownloadRequest& request) {
    using Kind = net::DownloadError::Kind;
    switch (e.kind) {
        case Kind::Folder:
            return fmt::format("Failed to create directory {}: {}",
                               request.destination.parent_path().string(), e.detail);
        case Kind::Request:
            return "Download request failed: " + e.detail;
        case Kind::Status:
            return fmt::format("Download failed with HTTP {} for {}", e.detail, request.url);
        case Kind::CreateFile:
            return "Failed to create temp file: " + e.detail;
        case Kind::Read:
            return "Download stream error: " + e.detail;
        case Kind::Write:
            return "Failed to write chunk: " + e.detail;
        case Kind::TooLong:
        case Kind::TooShort:
            return fmt::format("Size mismatch for {}: expected {} bytes, got {}", request.url,
                               request.expected_size, e.received);
        case Kind::Digest:
            return fmt::format("SHA256 mismatch for {}: expected {}, got {}", request.url,
                               request.sha256, e.detail);
        case Kind::Verify:
            return e.detail;
        case Kind::Rename:
            return "Failed to move downloaded file: " + e.detail;
        case Kind::Cancelled:
            return "Download cancelled";
    }
    return e.detail;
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
    return net::sha256_file(path);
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
    auto send = [&request, &sink](const char* status, unsigned progress, uint64_t downloaded,
                                  uint64_t total, std::optional<std::string> error = std::nullopt) {
        sink({request.model_id, request.kind, progress, downloaded, total, status,
              std::move(error)});
    };
    send("downloading", 0, 0, request.expected_size);
    logging::info(kModule,
                  "Tessalune LLM: downloading {} for spec '{}' ({} bytes expected, kind={})",
                  request.url, request.model_id, request.expected_size, request.kind);

    // Progress as the blocking thread reports it: at most one event per whole percent.
    struct Counters {
        unsigned last_percent = 0;
        uint64_t downloaded = 0;
        uint64_t total = 0;
    };
    auto counters = std::make_shared<Counters>();
    counters->total = request.expected_size;
    net::DownloadRequest transfer;
    transfer.url = request.url;
    transfer.destination = request.destination;
    transfer.temp_suffix = ".downloading";
    if (request.expected_size != 0) transfer.expected_size = request.expected_size;
    transfer.connect_timeout = request.connect_timeout;
    transfer.idle_timeout = request.idle_timeout;
    const uint64_t expected = request.expected_size;
    transfer.on_progress = [counters, send, expected](const net::DownloadProgress& p) {
        const uint64_t total = p.total ? *p.total : std::max<uint64_t>(expected, 1);
        counters->total = total;
        counters->downloaded = p.downloaded;
        if (p.downloaded == 0) return;
        const double ratio = double(p.downloaded) / double(total) * 100.0;
        const auto percent = static_cast<unsigned>(std::min(255.0, ratio));
        if (percent >= counters->last_percent + 1 || percent == 100) {
            counters->last_percent = percent;
            send("downloading", percent, p.downloaded, total);
        }
    };
    if (!request.sha256.empty()) {
        const std::string url = request.url, wanted = request.sha256;
        transfer.verify = [counters, send, url,
                           wanted](const std::filesystem::path& file) -> Result<void> {
            send("verifying", 100, counters->downloaded, counters->total);
            auto digest = net::sha256_file(file);
            if (!digest) return error("SHA256 verification failed: " + digest.error());
            if (*digest != wanted)
                return error(fmt::format("SHA256 mismatch for {}: expected {}, got {}", url, wanted,
                                         *digest));
            return {};
        };
    }
    auto done = co_await net::download_file(std::move(transfer));
    if (!done) {
        const auto text = describe(done.error(), request);
        send("error", counters->last_percent, counters->downloaded, counters->total, text);
        co_return error(text);
    }
    send("complete", 100, counters->total, counters->total);
    logging::info(kModule, "Tessalune LLM: download complete — {}", request.destination.string());
    co_return Result<void>{};
}

}  // namespace llm
