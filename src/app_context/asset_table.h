#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace app_context {

// The embedded web assets of the interface, as start-up supplies them: request path
// ("/index.html") to the stored, compressed bytes. The bytes live as long as the table.
// Thread-safety: implementations must allow lookups from any thread.
class AssetTable {
public:
    virtual ~AssetTable() = default;
    // Empty when no asset has this path.
    virtual std::optional<std::span<const std::byte>> find(std::string_view request_path) const = 0;
};

}  // namespace app_context
