// ParakeetEngine::download_model and cancel_download.
#include <atomic>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "llm/download.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "parakeet_engine/parakeet_engine.h"
#include "runtime/runtime.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kModule = "parakeet_engine";
constexpr double kMegabyte = 1'048'576.0;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Progress shared by the files of one download; touched only by the transfer thread.
struct Tally {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    uint64_t expected_total = 0;
    uint64_t downloaded = 0;
    std::size_t file_count = 0;
};

struct FileTransfer {
    std::size_t index = 0;
    uint64_t declared = 0;  // 0 when the server gives no length
    uint64_t bytes = 0;
    unsigned last_percent = 0;
    uint64_t last_megabytes = 0;
    std::optional<long> status;
    std::string write_error;
    // When the last byte (or the request) was seen, in steady-clock ticks; read by the idle
    // check that runs between chunks.
    std::atomic<int64_t> last_activity{std::chrono::steady_clock::now().time_since_epoch().count()};
    std::atomic<bool> idle{false};
};

DownloadProgress progress_now(const Tally& tally, uint8_t percent) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tally.started).count();
    DownloadProgress report;
    report.progress = percent;
    report.download_speed_mbps =
        elapsed > 0 ? static_cast<double>(tally.downloaded) / kMegabyte / elapsed : 0.0;
    const uint64_t left =
        tally.expected_total > tally.downloaded ? tally.expected_total - tally.downloaded : 0;
    report.estimated_seconds_remaining =
        report.download_speed_mbps > 0
            ? static_cast<uint64_t>(static_cast<double>(left) / kMegabyte /
                                    report.download_speed_mbps)
            : 0;
    return report;
}

}  // namespace

runtime::Task<Result<void>> ParakeetEngine::download_model(std::string name,
                                                           ProgressSink progress) {
    logging::info(kModule, "Starting download for Parakeet model: {}", name);
    std::shared_ptr<ActiveDownload> download;
    {
        auto guard = co_await m_downloads_lock.lock();
        if (m_downloads.contains(name)) {
            logging::warn(kModule, "Download already in progress for Parakeet model: {}", name);
            co_return error(fmt::format("Download already in progress for model: {}", name));
        }
        download = std::make_shared<ActiveDownload>();
        m_downloads[name] = download;
    }
    auto finish = [this, name, download]() -> runtime::Task<void> {
        download->finished = true;
        auto guard = co_await m_downloads_lock.lock();
        auto it = m_downloads.find(name);
        if (it != m_downloads.end() && it->second == download) m_downloads.erase(it);
        download->ended = true;
    };
    std::optional<ModelInfo> entry = co_await model_row(name);
    if (!entry || !find_catalogue_row(name)) {
        co_await finish();
        co_return error(fmt::format("Model {} not found", name));
    }
    co_await set_status(name, Downloading{0});
    std::error_code ec;
    if (!std::filesystem::exists(entry->path, ec)) {
        std::filesystem::create_directories(entry->path, ec);
        if (ec) {
            co_await finish();
            co_await set_status(name, disk_status(*find_catalogue_row(name)));
            co_return error(fmt::format("Failed to create model directory: {}", ec.message()));
        }
    }
    auto done = co_await run_download(*entry, std::move(progress), download);
    // Statuses from here on are the final ones: late progress reports must not overwrite them.
    download->finished = true;
    if (done) {
        {
            auto guard = co_await m_models_lock.write();
            auto it = m_available.find(name);
            if (it != m_available.end()) {
                it->second.status = Available{};
                it->second.path = entry->path;
            }
        }
        co_await finish();
        logging::info(kModule, "Download completed for Parakeet model: {}", name);
        co_return Result<void>{};
    }
    co_await set_status(name, disk_status(*find_catalogue_row(name)));
    co_await finish();
    co_return error(done.error());
}

runtime::Task<Result<void>> ParakeetEngine::run_download(ModelInfo entry, ProgressSink progress,
                                                         std::shared_ptr<ActiveDownload> download) {
    const CatalogueRow& row = *find_catalogue_row(entry.name);
    const auto files = model_files(row);
    const std::string folder(remote_folder(entry.name));
    const std::string base = m_settings.base_url + folder;
    auto tally = std::make_shared<Tally>();
    tally->file_count = files.size();
    for (const ModelFile& file : files) tally->expected_total += file.expected_bytes;
    logging::info(kModule, "Starting weighted download for {} files, total size: {:.2f} MB",
                  files.size(), static_cast<double>(tally->expected_total) / kMegabyte);
    // Files this download has put in place or begun; removed again if it does not finish.
    std::vector<std::filesystem::path> written;
    auto clean_up = [&written] {
        std::error_code ignored;
        for (const auto& path : written) std::filesystem::remove(path, ignored);
    };

    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string file_name(files[i].name);
        logging::info(kModule, "Downloading file {}/{}: {}", i + 1, files.size(), file_name);
        const auto target = entry.path / file_name;
        const auto partial = entry.path / (file_name + ".downloading");
        written.push_back(partial);
        std::unique_ptr<std::FILE, FileCloser> out(std::fopen(partial.c_str(), "wb"));
        if (!out) {
            clean_up();
            co_return error(
                fmt::format("Failed to create file {}: {}", file_name, std::strerror(errno)));
        }
        net::HttpRequest request;
        request.url = base + "/" + file_name;
        request.schemes = net::Schemes::HttpsOrLoopbackHttp;
        request.connect_timeout = m_settings.connect_timeout;
        auto transfer = std::make_shared<FileTransfer>();
        request.keep_going = [download, transfer, idle = m_settings.idle_timeout] {
            if (download->cancelled) return false;
            const auto quiet = std::chrono::steady_clock::now().time_since_epoch().count() -
                               transfer->last_activity.load();
            if (std::chrono::steady_clock::duration(quiet) > idle) {
                transfer->idle = true;
                return false;
            }
            return true;
        };
        transfer->index = i;
        std::FILE* sink_file = out.get();
        std::string name = entry.name;
        auto fetch = [this, request, transfer, tally, sink_file, progress, download, name]() {
            return net::get_streamed(
                request,
                [transfer](const net::ResponseHead& head) {
                    transfer->status = head.status;
                    transfer->declared = head.content_length.value_or(0);
                },
                [&, transfer, tally, sink_file](std::string_view chunk) {
                    if (download->cancelled) return false;
                    if (!transfer->status || *transfer->status < 200 || *transfer->status > 299)
                        return false;
                    if (std::fwrite(chunk.data(), 1, chunk.size(), sink_file) != chunk.size()) {
                        transfer->write_error = std::strerror(errno);
                        return false;
                    }
                    transfer->last_activity =
                        std::chrono::steady_clock::now().time_since_epoch().count();
                    transfer->bytes += chunk.size();
                    tally->downloaded += chunk.size();
                    unsigned percent;
                    if (tally->expected_total > 0) {
                        percent = static_cast<unsigned>(
                            std::min<double>(99.0, static_cast<double>(tally->downloaded) * 100.0 /
                                                       static_cast<double>(tally->expected_total)));
                    } else {
                        const double file_part =
                            static_cast<double>(transfer->bytes) /
                            static_cast<double>(std::max<uint64_t>(transfer->declared, 1));
                        percent = static_cast<unsigned>(std::min<double>(
                            99.0, (file_part + static_cast<double>(transfer->index)) /
                                      static_cast<double>(tally->file_count) * 100.0));
                    }
                    const bool file_done =
                        transfer->declared > 0 && transfer->bytes == transfer->declared;
                    const bool five_megabytes =
                        transfer->last_megabytes / 5 < tally->downloaded / 5'242'880;
                    const bool five_points = percent >= transfer->last_percent + 5;
                    if (file_done || five_megabytes || five_points) {
                        transfer->last_megabytes = tally->downloaded / 1'048'576;
                        transfer->last_percent = percent;
                        const DownloadProgress report =
                            progress_now(*tally, static_cast<uint8_t>(percent));
                        if (progress) progress(report);
                        runtime::spawn(report_status(name, report.progress, download));
                    }
                    return true;
                });
        };
        auto fetched = co_await runtime::spawn_blocking(std::move(fetch));
        const bool flushed = std::fflush(out.get()) == 0;
        out.reset();
        if (download->cancelled) {
            logging::info(kModule, "Download cancelled for {}", entry.name);
            clean_up();
            co_return error("Download cancelled by user");
        }
        if (!transfer->write_error.empty()) {
            clean_up();
            co_return error(
                fmt::format("Failed to write chunk to file: {}", transfer->write_error));
        }
        if (transfer->status && (*transfer->status < 200 || *transfer->status > 299)) {
            clean_up();
            co_return error(fmt::format("Download failed for {} with status: {}", file_name,
                                        net::status_line(*transfer->status)));
        }
        if (transfer->idle) {
            clean_up();
            co_return error(fmt::format("Failed to read chunk: no data for {} s",
                                        m_settings.idle_timeout.count()));
        }
        if (!fetched) {
            clean_up();
            if (!transfer->status)
                co_return error(
                    fmt::format("Failed to start download for {}: {}", file_name, fetched.error()));
            co_return error(fmt::format("Failed to read chunk: {}", fetched.error()));
        }
        if (!flushed) {
            clean_up();
            co_return error(
                fmt::format("Failed to flush file {}: {}", file_name, std::strerror(errno)));
        }
        // A body cut short must not pass for the file.
        if (transfer->declared > 0 && transfer->bytes != transfer->declared) {
            clean_up();
            co_return error(fmt::format("Download incomplete for {}: {} of {} bytes", file_name,
                                        transfer->bytes, transfer->declared));
        }
        if (auto digest =
                m_settings.digests.find(folder.substr(folder.rfind('/') + 1) + "/" + file_name);
            digest != m_settings.digests.end()) {
            auto hash = [partial] { return llm::sha256_file(partial); };
            auto actual = co_await runtime::spawn_blocking(std::move(hash));
            if (!actual || *actual != digest->second) {
                clean_up();
                co_return error(fmt::format("Checksum mismatch for {}: expected {}, got {}",
                                            file_name, digest->second,
                                            actual ? *actual : actual.error()));
            }
        }
        std::error_code ec;
        std::filesystem::rename(partial, target, ec);
        if (ec) {
            clean_up();
            co_return error(fmt::format("Failed to create file {}: {}", file_name, ec.message()));
        }
        written.back() = target;
        logging::info(kModule, "Completed download: {} ({:.2f} MB, overall progress: {:.1f}%)",
                      file_name, static_cast<double>(transfer->bytes) / kMegabyte,
                      tally->expected_total ? static_cast<double>(tally->downloaded) * 100.0 /
                                                  static_cast<double>(tally->expected_total)
                                            : 100.0);
    }
    if (progress) progress(progress_now(*tally, 100));
    co_return Result<void>{};
}

runtime::Task<void> ParakeetEngine::cancel_download(std::string name) {
    logging::info(kModule, "Cancelling download for Parakeet model: {}", name);
    std::shared_ptr<ActiveDownload> download;
    {
        auto guard = co_await m_downloads_lock.lock();
        auto it = m_downloads.find(name);
        if (it != m_downloads.end()) download = it->second;
    }
    // Only a running download is ended; an installed model stays as it is.
    if (!download) {
        logging::info(kModule, "No download in progress for Parakeet model: {}", name);
        co_return;
    }
    download->cancelled = true;
    const auto deadline = std::chrono::steady_clock::now() + m_settings.cancel_wait;
    while (!download->ended && std::chrono::steady_clock::now() < deadline)
        co_await runtime::sleep(std::chrono::milliseconds(20));
    if (!download->ended)
        logging::warn(kModule, "Download of {} has not ended yet; it cleans up when it does", name);
}

}  // namespace parakeet_engine
