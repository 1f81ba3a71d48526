#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "result.h"
#include "runtime/task.h"

namespace llm {

// The payload of "tessalune-llm-download-progress".
struct DownloadProgress {
    std::string model_id;
    std::string kind;  // "gguf" or "tokenizer"
    unsigned progress = 0;
    uint64_t downloaded_bytes = 0;
    uint64_t total_bytes = 0;
    std::string status;  // "downloading", "verifying", "complete" or "error"
    std::optional<std::string> error;
};

// Keys in the event's order: model_id, kind, progress, downloaded_bytes, total_bytes, status,
// error.
nlohmann::ordered_json to_json(const DownloadProgress& progress);

using ProgressSink = std::function<void(const DownloadProgress&)>;

struct DownloadRequest {
    std::string url;
    std::filesystem::path destination;
    std::string sha256;  // lower-case hex; empty: no digest check
    std::string model_id;
    std::string kind;
    uint64_t expected_size = 0;  // 0: no size check
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // The server sent nothing for this long.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

// Streams `url` into "<destination>.downloading" beside the destination (net::download_file),
// checks its size and digest, then renames it onto the destination; progress goes to `sink` (at
// most one event per whole percent). Only https is fetched (plain http only from a loopback
// address), also after redirects. Every failure deletes the temporary file; a body longer than
// the expected size stops at once. Errors are the texts the interface shows, e.g.
// "Download failed with HTTP 404 Not Found for <url>"; every failure after the first event
// sends one "error" event first.
runtime::Task<Result<void>> download_file_with_progress(DownloadRequest request, ProgressSink sink);

// SHA-256 of a file as 64 lower-case hex characters. Errors: the cause ("open: ...").
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace llm
