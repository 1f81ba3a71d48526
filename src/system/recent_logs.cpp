#include "system/recent_logs.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/core.h>

namespace sys {
namespace {

// Length of the valid sequence at `i`, or 0; `invalid` gets the bytes to replace by one
// U+FFFD (the longest prefix that could have started a valid sequence, at least 1).
size_t valid_sequence(std::string_view s, size_t i, size_t& invalid) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    invalid = 1;
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
        length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC)
        length = 3;
    else if (lead == 0xED)
        length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF)
        length = 3;
    else if (lead == 0xF0)
        length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    else if (lead == 0xF4)
        length = 4, high = 0x8F;
    else
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            invalid = k;
            return 0;
        }
        unsigned char c = byte(i + k);
        unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            invalid = k;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t invalid = 0;
        size_t length = valid_sequence(bytes, i, invalid);
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += invalid;
        }
    }
    return out;
}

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
    return decode_utf8_lossy(bytes);
}

}  // namespace sys
