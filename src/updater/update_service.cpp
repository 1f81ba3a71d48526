#include "updater/update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/core.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include "app_context/semantic_version.h"
#include "net/http_client.h"
#include "updater/minisign.h"

namespace updater {
namespace {

std::string os_error(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

Result<std::string> decode_signature_field(const std::string& text) {
    // Base64 of the .minisig file, or the file text itself.
    if (text.starts_with("untrusted comment:")) return text;
    std::vector<unsigned char> out(text.size());
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return error("invalid manifest: the signature is not Base64");
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string trim_v(std::string version) {
    if (version.starts_with('v')) version.erase(0, 1);
    return version;
}

// A file descriptor closed when dropped.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The downloaded package, written beside the executable so the final rename stays on one
// file system; removed unless it was installed.
class StagedFile {
public:
    static Result<StagedFile> create(const std::filesystem::path& target) {
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkstemp(name.data());
        if (fd < 0) return error(os_error(errno));
        return StagedFile(std::filesystem::path(name.data()), fd);
    }
    StagedFile(StagedFile&& other) noexcept : m_path(std::move(other.m_path)), m_fd(other.m_fd) {
        other.m_fd = -1;
        other.m_path.clear();
    }
    ~StagedFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    int fd() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }
    Result<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return error(os_error(errno));
            }
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return {};
    }
    // Makes the file the executable at `target`: its mode, flushed to disk, renamed over it.
    Result<void> install_over(const std::filesystem::path& target) {
        struct stat info {};
        mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
        if (::fchmod(m_fd, mode) != 0 || ::fsync(m_fd) != 0) return error(os_error(errno));
        if (::rename(m_path.c_str(), target.c_str()) != 0) return error(os_error(errno));
        m_path.clear();
        // The rename itself is durable only once the folder is flushed.
        Fd folder{::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY)};
        if (folder.fd >= 0) ::fsync(folder.fd);
        return {};
    }

private:
    StagedFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    std::filesystem::path m_path;
    int m_fd;
};

Result<std::vector<uint8_t>> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error(os_error(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return bytes;
}

}  // namespace

std::filesystem::path current_executable() {
    std::error_code failed;
    auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : without_deleted_suffix(std::move(path));
}

std::filesystem::path without_deleted_suffix(std::filesystem::path link) {
    constexpr std::string_view kDeleted = " (deleted)";
    auto text = std::move(link).string();
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return text;
}

Result<UpdateService> UpdateService::build(ServiceOptions options) {
    TRY(PublicKey::parse_base64_file(options.pubkey));
    return UpdateService(std::move(options));
}

Result<std::optional<Update>> UpdateService::check() const {
    net::HttpRequest request{
        m_options.endpoint, {{"Accept", "application/json"}}, "Murnavel-Updater"};
    request.schemes = net::Schemes::HttpsOrLoopbackHttp;
    request.timeout = std::chrono::seconds(30);
    auto response = TRY(net::get(request));
    if (response.status < 200 || response.status > 299)
        return error(
            fmt::format("server responded with status {}", net::status_line(response.status)));
    auto manifest = nlohmann::json::parse(response.body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
        return error("invalid manifest: no version");
    auto offered_text = trim_v(manifest["version"].get<std::string>());
    auto offered = app_context::SemanticVersion::parse(offered_text);
    if (!offered) return error("invalid manifest: " + offered.error());
    auto current = app_context::SemanticVersion::parse(m_options.current_version);
    if (!current) return error(current.error());
    if (!(*offered > *current)) return std::nullopt;
    const auto platforms = manifest.value("platforms", nlohmann::json::object());
    auto entry = platforms.is_object() ? platforms.find(kPlatformKey) : platforms.end();
    if (entry == platforms.end() || !entry->is_object() || !entry->contains("url") ||
        !entry->contains("signature") || !(*entry)["url"].is_string() ||
        !(*entry)["signature"].is_string())
        return error(fmt::format("no package for platform {}", kPlatformKey));
    auto signature = TRY(decode_signature_field((*entry)["signature"].get<std::string>()));
    return Update{offered_text, m_options.current_version, (*entry)["url"].get<std::string>(),
                  std::move(signature)};
}

Result<void> UpdateService::download_and_install(
    const Update& update, const std::function<void(uint64_t, std::optional<uint64_t>)>& on_chunk,
    const std::function<void()>& on_downloaded) const {
    auto key = TRY(PublicKey::parse_base64_file(m_options.pubkey));
    auto signature = TRY(Signature::parse(update.signature));
    const auto& target = m_options.install_path;
    if (target.empty()) return error("install: the installed executable is unknown");
    auto staged_file = StagedFile::create(target);
    if (!staged_file) return error("install: " + staged_file.error());
    StagedFile staged = std::move(*staged_file);

    net::HttpRequest request{
        update.url, {{"Accept", "application/octet-stream"}}, "Murnavel-Updater"};
    request.schemes = net::Schemes::HttpsOrLoopbackHttp;
    std::optional<uint64_t> content_length;
    long status = 0;
    Result<void> write_status;
    auto head = net::get_streamed(
        request,
        [&](const net::ResponseHead& h) {
            status = h.status;
            content_length = h.content_length;
        },
        [&](std::string_view chunk) {
            if (status < 200 || status > 299) return false;
            write_status = staged.write(chunk);
            if (!write_status) return false;
            on_chunk(chunk.size(), content_length);
            return true;
        });
    if (status != 0 && (status < 200 || status > 299))
        return error(fmt::format("download failed with status {}", net::status_line(status)));
    if (!write_status) return error("install: " + write_status.error());
    if (!head) return error(head.error());
    if (head->status < 200 || head->status > 299)
        return error(fmt::format("download failed with status {}", net::status_line(head->status)));
    on_downloaded();

    auto bytes = read_all(staged.path());
    if (!bytes) return error("install: " + bytes.error());
    TRY(verify(key, signature, *bytes));
    auto installed = staged.install_over(target);
    if (!installed) return error("install: " + installed.error());
    return {};
}

}  // namespace updater
