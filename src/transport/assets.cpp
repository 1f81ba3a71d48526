/*
 * Holds the embedded interface files sorted by path and finds one by binary search, mapping "/" to
 * "/index.html". It decodes a file's Brotli bytes in fixed-size chunks, encodes data in one call,
 * and reads an Accept-Encoding header to decide whether compressed bytes can be sent as they are.
 */
#include "transport/assets.h"

#include <algorithm>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace transport {

// Sorting once here is what lets find use lower_bound; with duplicate paths, find returns
// whichever one sorts first.
AssetTable::AssetTable(std::vector<Asset> assets) : m_assets(std::move(assets)) {
    std::sort(m_assets.begin(), m_assets.end(),
              [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

std::optional<Asset> AssetTable::find(std::string_view path) const {
    if (path == "/") path = "/index.html";
    auto it = std::lower_bound(m_assets.begin(), m_assets.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    // lower_bound gives the first path not less than the one asked for, so an exact comparison is
    // still needed.
    if (it == m_assets.end() || it->path != path) return std::nullopt;
    return *it;
}

Result<std::string> brotli_decode(std::span<const std::byte> compressed) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return error("decode asset: out of memory");
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Decoding goes 16 KiB at a time for as long as the decoder asks for more output, and each
    // round appends only the bytes it wrote.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[16384];
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Truncated input ends as NEEDS_MORE_INPUT and bad input as ERROR; both are reported as
    // corrupt data, and the state is already freed.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return error("decode asset: corrupt Brotli data");
    return out;
}

std::string brotli_encode(std::string_view data) {
    // The buffer is sized to the encoder's worst case plus slack; `size` goes in as its capacity
    // and comes back as the bytes written.
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Items are split on commas and their names trimmed of spaces. The first exact "br" decides: no
// "q=" admits it, and a q made only of "0" and "." (such as "q=0" or "q=0.00") refuses it, while
// "q=0.5" admits it.
bool accepts_brotli(std::string_view header) {
    while (!header.empty()) {
        auto end = header.find(',');
        auto item = header.substr(0, end);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        auto name = item.substr(0, item.find(';'));
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name == "br") {
            auto q = item.find("q=");
            return q == std::string_view::npos ||
                   item.substr(q + 2).find_first_not_of("0.") != std::string_view::npos;
        }
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace transport
