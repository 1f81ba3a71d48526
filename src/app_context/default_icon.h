#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace app_context {

inline constexpr std::size_t kIconSize = 32;

// The default window icon: 32 × 32 pixels, 8-bit RGBA, rows top to bottom (4,096 bytes).
// Drawn once on first use. Thread-safety: any thread.
std::span<const std::uint8_t> default_window_icon();

}  // namespace app_context
