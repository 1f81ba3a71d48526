#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "result.h"

namespace logging {

// The log file: lines are appended to `path`. A line that would take a non-empty file past
// `max_bytes` first renames the file <stem>_<date>_<time><ext> beside it (with _1, _2, ... when
// that name is taken) and begins a new one. Rotated files are never deleted.
// Lifetime: owns the open file. Thread-safety: one caller at a time (the logger's sink holds
// its lock).
class RotatingFile {
public:
    // Errors: "open log file: <cause>".
    [[nodiscard]] static Result<std::unique_ptr<RotatingFile>> open(std::filesystem::path path,
                                                                    std::size_t max_bytes);

    void write(std::string_view line);
    void flush();

private:
    RotatingFile(std::filesystem::path path, std::size_t max_bytes, std::FILE* file,
                 std::size_t size);
    void rotate();

    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    const std::filesystem::path m_path;
    const std::size_t m_max_bytes;
    std::unique_ptr<std::FILE, Close> m_file;  // null when a rotation could not reopen it
    std::size_t m_size = 0;
};

}  // namespace logging
