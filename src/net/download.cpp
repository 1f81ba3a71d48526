#include "net/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "net/http_client.h"
#include "paths/private_files.h"
#include "runtime/runtime.h"

namespace net {
namespace {

using Failure = std::unexpected<DownloadError>;

// One transfer's state, shared with the client's callbacks on the blocking thread.
struct Transfer {
    const DownloadRequest* request = nullptr;
    std::filesystem::path temp;
    std::FILE* file = nullptr;
    bool responded = false;
    std::optional<DownloadError> failure;  // set by a callback that stopped the transfer
    std::optional<std::uint64_t> bound;
    std::uint64_t received = 0;
    std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();

    DownloadError fail(DownloadError::Kind kind, std::string detail, long status = 0) const {
        return DownloadError{kind, std::move(detail), status, received};
    }
    bool cancelled() const { return request->cancel && request->cancel->is_cancelled(); }
    void progress() const {
        if (request->on_progress) request->on_progress({received, bound});
    }
};

void begin_body(Transfer& t, const ResponseHead& head) {
    t.responded = true;
    t.last_data = std::chrono::steady_clock::now();
    if (head.status < 200 || head.status > 299) {
        t.failure = t.fail(DownloadError::Kind::Status, status_line(head.status), head.status);
        return;
    }
    t.bound = t.request->expected_size ? t.request->expected_size : head.content_length;
    // Like every file in the application's folders, the user's alone.
    auto fd = paths::open_private_file(t.temp, O_TRUNC);
    if (!fd) {
        t.failure = t.fail(DownloadError::Kind::CreateFile, fd.error());
        return;
    }
    t.file = ::fdopen(*fd, "wb");
    if (!t.file) {
        t.failure = t.fail(DownloadError::Kind::CreateFile, std::strerror(errno));
        ::close(*fd);
        return;
    }
    t.progress();
}

bool write_chunk(Transfer& t, std::string_view chunk) {
    if (t.cancelled()) {
        t.failure = t.fail(DownloadError::Kind::Cancelled, "cancelled");
        return false;
    }
    if (!t.file) return false;  // the head refused the response
    const auto limit = t.bound ? t.bound : t.request->max_size;
    if (limit && t.received + chunk.size() > *limit) {
        t.failure = t.fail(DownloadError::Kind::TooLong,
                           fmt::format("more than the {} bytes expected", *limit));
        return false;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), t.file) != chunk.size()) {
        t.failure = t.fail(DownloadError::Kind::Write, std::strerror(errno));
        return false;
    }
    t.received += chunk.size();
    t.last_data = std::chrono::steady_clock::now();
    t.progress();
    return true;
}

// Flushes, syncs and closes the temporary file.
std::expected<void, DownloadError> close_file(Transfer& t) {
    if (!t.file) return {};
    std::FILE* file = std::exchange(t.file, nullptr);
    int failed_errno = 0;
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) failed_errno = errno;
    if (std::fclose(file) != 0 && failed_errno == 0) failed_errno = errno;
    if (failed_errno != 0)
        return Failure(t.fail(DownloadError::Kind::Write, std::strerror(failed_errno)));
    return {};
}

std::expected<void, DownloadError> check_file(Transfer& t) {
    const DownloadRequest& request = *t.request;
    if (t.bound && t.received != *t.bound)
        return Failure(t.fail(DownloadError::Kind::TooShort,
                              fmt::format("expected {} bytes, got {}", *t.bound, t.received)));
    if (!t.bound && t.received < request.min_size)
        return Failure(t.fail(
            DownloadError::Kind::TooShort,
            fmt::format("expected at least {} bytes, got {}", request.min_size, t.received)));
    if (!request.sha256.empty()) {
        auto digest = sha256_file(t.temp);
        if (!digest) return Failure(t.fail(DownloadError::Kind::Write, digest.error()));
        if (*digest != request.sha256) return Failure(t.fail(DownloadError::Kind::Digest, *digest));
    }
    if (request.verify) {
        if (auto checked = request.verify(t.temp); !checked)
            return Failure(t.fail(DownloadError::Kind::Verify, checked.error()));
    }
    std::error_code ec;
    std::filesystem::rename(t.temp, request.destination, ec);
    if (ec) return Failure(t.fail(DownloadError::Kind::Rename, ec.message()));
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(request.destination.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return {};
}

std::expected<void, DownloadError> transfer(Transfer& t) {
    const DownloadRequest& request = *t.request;
    HttpRequest http;
    http.url = request.url;
    // Model files run in-process: never over plain http, nor redirected to it.
    http.schemes = Schemes::HttpsOrLoopbackHttp;
    http.connect_timeout = request.connect_timeout;
    // Asked while the transfer runs, also while the server sends nothing.
    http.keep_going = [&t] {
        if (t.cancelled()) return false;
        if (t.request->idle_timeout.count() > 0 &&
            std::chrono::steady_clock::now() - t.last_data > t.request->idle_timeout) {
            t.failure = t.fail(
                t.responded ? DownloadError::Kind::Read : DownloadError::Kind::Request,
                fmt::format("no data from the server for {} ms", t.request->idle_timeout.count()));
            return false;
        }
        return true;
    };
    auto on_head = [&t](const ResponseHead& head) { begin_body(t, head); };
    auto on_chunk = [&t](std::string_view chunk) { return write_chunk(t, chunk); };
    auto done = get_streamed(http, on_head, on_chunk);
    if (t.failure) return Failure(*t.failure);
    if (t.cancelled()) return Failure(t.fail(DownloadError::Kind::Cancelled, "cancelled"));
    if (!done) {
        auto kind = t.responded ? DownloadError::Kind::Read : DownloadError::Kind::Request;
        return Failure(t.fail(kind, done.error()));
    }
    if (!t.file) {  // a response without body bytes
        begin_body(t, *done);
        if (t.failure) return Failure(*t.failure);
    }
    if (auto closed = close_file(t); !closed) return closed;
    return check_file(t);
}

std::expected<void, DownloadError> run(const DownloadRequest& request) {
    Transfer t;
    t.request = &request;
    try {
        if (!request.destination.has_filename() || !request.destination.has_parent_path())
            return Failure(t.fail(DownloadError::Kind::Folder,
                                  "invalid destination path: " + request.destination.string()));
        const auto parent = request.destination.parent_path();
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return Failure(t.fail(DownloadError::Kind::Folder, ec.message()));
        t.temp = parent / (request.destination.filename().string() + request.temp_suffix);
        auto result = transfer(t);
        if (t.file) {
            std::fclose(t.file);
            t.file = nullptr;
        }
        if (!result) std::filesystem::remove(t.temp, ec);
        return result;
    } catch (const std::exception& e) {
        // File-system errors (a symlink loop, a name too long) become the outcome.
        if (t.file) std::fclose(t.file);
        std::error_code ec;
        if (!t.temp.empty()) std::filesystem::remove(t.temp, ec);
        return Failure(t.fail(DownloadError::Kind::Write, e.what()));
    }
}

}  // namespace

runtime::Task<std::expected<void, DownloadError>> download_file(DownloadRequest request) {
    auto work = [request = std::move(request)] { return run(request); };
    auto result = co_await runtime::spawn_blocking(std::move(work));
    co_return result;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rbe"),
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

}  // namespace net
