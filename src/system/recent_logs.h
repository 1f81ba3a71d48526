#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

// The tail of the application's log file. Thread-safety: any thread; blocking file reads.
namespace sys {

inline constexpr uint64_t kDefaultLogBytes = 200000;

// The last `max_bytes` of `file` (all of it when shorter), decoded lossily; reads only that
// tail however large the file is. Errors: "Could not read log file {path}: {cause}".
[[nodiscard]] Result<std::string> read_log_tail(const std::filesystem::path& file,
                                                uint64_t max_bytes);

}  // namespace sys
