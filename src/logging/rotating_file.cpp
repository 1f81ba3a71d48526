#include "logging/rotating_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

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

}  // namespace

RotatingFile::RotatingFile(std::filesystem::path path, std::size_t max_bytes, std::FILE* file,
                           std::size_t size)
    : m_path(std::move(path)), m_max_bytes(max_bytes), m_file(file), m_size(size) {}

Result<std::unique_ptr<RotatingFile>> RotatingFile::open(std::filesystem::path path,
                                                         std::size_t max_bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ::error("open log file: " + ec.message());
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return ::error("open log file: " + std::string(std::strerror(errno)));
    const auto size = std::filesystem::file_size(path, ec);
    return std::unique_ptr<RotatingFile>(new RotatingFile(std::move(path), max_bytes, file, ec ? 0 : size));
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
    m_file.reset(std::fopen(m_path.c_str(), "ab"));
    m_size = 0;
}

}  // namespace logging
