#include "logging/rotating_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "paths/private_files.h"

namespace logging {
namespace {

std::string file_stamp() {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return buffer;
}

// The log is the user's alone from its first byte (a file left wider is narrowed).
std::FILE* open_private_append(const std::filesystem::path& path, std::string* failure) {
    auto fd = paths::open_private_file(path, O_APPEND);
    if (!fd) {
        *failure = fd.error();
        return nullptr;
    }
    std::FILE* file = ::fdopen(*fd, "ab");
    if (!file) {
        *failure = std::strerror(errno);
        ::close(*fd);
    }
    return file;
}

}  // namespace

RotatingFile::RotatingFile(std::filesystem::path path, std::size_t max_bytes, std::FILE* file,
                           std::size_t size)
    : m_path(std::move(path)), m_max_bytes(max_bytes), m_file(file), m_size(size) {}

Result<std::unique_ptr<RotatingFile>> RotatingFile::open(std::filesystem::path path,
                                                         std::size_t max_bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ::error("open log file: " + ec.message());
    std::string failure;
    std::FILE* file = open_private_append(path, &failure);
    if (!file) return ::error("open log file: " + failure);
    const auto size = std::filesystem::file_size(path, ec);
    return std::unique_ptr<RotatingFile>(
        new RotatingFile(std::move(path), max_bytes, file, ec ? 0 : size));
}

void RotatingFile::write(std::string_view line) {
    if (m_size > 0 && m_size + line.size() > m_max_bytes) rotate();
    if (!m_file) return;
    std::fwrite(line.data(), 1, line.size(), m_file.get());
    m_size += line.size();
}

void RotatingFile::flush() {
    if (m_file) std::fflush(m_file.get());
}

void RotatingFile::rotate() {
    m_file.reset();
    const auto folder = m_path.parent_path();
    const auto stem = m_path.stem().string() + "_" + file_stamp();
    const auto extension = m_path.extension().string();
    auto target = folder / (stem + extension);
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(target, ec); ++n) {
        target = folder / (stem + "_" + std::to_string(n) + extension);
    }
    std::filesystem::rename(m_path, target, ec);
    std::string failure;
    m_file.reset(open_private_append(m_path, &failure));
    m_size = 0;
}

}  // namespace logging
