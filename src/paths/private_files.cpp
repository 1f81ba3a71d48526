#include "paths/private_files.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace paths {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kOthers = 077;

std::string os_error() {
    return std::strerror(errno);
}

// Tightens one entry without following a link. Returns the failure text, empty when done.
std::string tighten_entry(const std::filesystem::path& path, bool* is_folder) {
    struct stat info {};
    *is_folder = false;
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::string() : os_error();
    if (S_ISLNK(info.st_mode)) return {};
    *is_folder = S_ISDIR(info.st_mode);
    if ((info.st_mode & kOthers) == 0) return {};
    const mode_t mode = *is_folder ? kFolderMode : kFileMode;
    if (::chmod(path.c_str(), mode) != 0) return os_error();
    return {};
}

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const auto n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error(os_error());
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) return error("create " + folder.parent_path().string() + ": " + ec.message());
    }
    if (::mkdir(folder.c_str(), kFolderMode) == 0) return {};
    if (errno != EEXIST) return error("create " + folder.string() + ": " + os_error());
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return error("create " + folder.string() + ": " + os_error());
    if (!S_ISDIR(info.st_mode)) return error(folder.string() + ": not a folder");
    if ((info.st_mode & kOthers) != 0 && ::chmod(folder.c_str(), kFolderMode) != 0)
        return error("create " + folder.string() + ": " + os_error());
    return {};
}

Result<int> open_private_file(const std::filesystem::path& file, int flags) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, kFileMode);
    if (fd < 0) return error(os_error());
    // An existing file keeps its mode through open(): narrow it before the first write.
    struct stat info {};
    if (::fstat(fd, &info) != 0 ||
        ((info.st_mode & kOthers) != 0 && ::fchmod(fd, kFileMode) != 0)) {
        auto failure = os_error();
        ::close(fd);
        return error(std::move(failure));
    }
    return fd;
}

Result<void> write_private_file(const std::filesystem::path& file, std::string_view content) {
    auto temporary = file;
    temporary += ".tmp";
    auto fd = open_private_file(temporary, O_TRUNC);
    if (!fd) return error(fd.error());
    auto written = write_all(*fd, content);
    const bool closed = ::close(*fd) == 0;
    if (written && !closed) written = error(os_error());
    std::error_code ec;
    if (written) {
        std::filesystem::rename(temporary, file, ec);
        if (ec) written = error(ec.message());
    }
    if (!written) {
        std::filesystem::remove(temporary, ec);
        return error(written.error());
    }
    return {};
}

Result<void> tighten_private_tree(const std::filesystem::path& path) {
    std::string first_failure;
    auto note = [&](const std::filesystem::path& entry, const std::string& failure) {
        if (!failure.empty() && first_failure.empty())
            first_failure = "tighten " + entry.string() + ": " + failure;
    };
    bool is_folder = false;
    note(path, tighten_entry(path, &is_folder));
    if (is_folder) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator walk(
            path, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && walk != std::filesystem::recursive_directory_iterator(); walk.increment(ec)) {
            bool entry_is_folder = false;
            note(walk->path(), tighten_entry(walk->path(), &entry_is_folder));
        }
        if (ec) note(path, ec.message());
    }
    if (!first_failure.empty()) return error(std::move(first_failure));
    return {};
}

}  // namespace paths
