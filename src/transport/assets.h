#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// The interface's files, embedded in the binary Brotli-compressed, looked up by request path.
// Thread-safety: immutable after construction; any thread.
namespace transport {

struct Asset {
    std::string_view path;  // "/index.html"
    std::string_view mime;  // "text/html; charset=utf-8"
    std::span<const std::byte> brotli;
};

class AssetTable {
public:
    explicit AssetTable(std::vector<Asset> assets);
    // The table built into this binary from ui/dist.
    static const AssetTable& embedded();

    // The asset at `path` ("/" means "/index.html"); empty when there is none.
    std::optional<Asset> find(std::string_view path) const;
    std::size_t size() const { return m_assets.size(); }
    const std::vector<Asset>& assets() const { return m_assets; }

private:
    std::vector<Asset> m_assets;  // sorted by path
};

// The decompressed bytes. Errors: "decode asset: <cause>".
[[nodiscard]] Result<std::string> brotli_decode(std::span<const std::byte> compressed);
std::string brotli_encode(std::string_view data);

// Whether an Accept-Encoding header admits "br".
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace transport
