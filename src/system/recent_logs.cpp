#include "system/recent_logs.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/core.h>

#include "utils/text.h"

namespace sys {

Result<std::string> read_log_tail(const std::filesystem::path& file, uint64_t max_bytes) {
    auto failure = [&](std::string cause) {
        return error(fmt::format("Could not read log file {}: {}", file.string(), cause));
    };
    std::ifstream in(file, std::ios::binary);
    if (!in) return failure(fmt::format("{} (os error {})", std::strerror(errno), errno));
    in.seekg(0, std::ios::end);
    auto size = static_cast<uint64_t>(in.tellg());
    uint64_t keep = std::min(size, max_bytes);
    in.seekg(static_cast<std::streamoff>(size - keep));
    std::string bytes(keep, '\0');
    if (keep > 0 && !in.read(bytes.data(), static_cast<std::streamsize>(keep)))
        return failure("read failed");
    return utils::to_valid_utf8(bytes);
}

}  // namespace sys
