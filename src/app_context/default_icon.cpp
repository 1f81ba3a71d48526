/*
 * Rasterises the default window icon once, using 4 × 4 supersampling, and hands out a read-only
 * view over the stored pixels.
 */
#include "app_context/default_icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace app_context {
namespace {

using Pixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// A teal disc with a white microphone capsule and stand, on transparency. Edges get
// coverage-based alpha from 4 × 4 samples per pixel.
Pixels draw_icon() {
    Pixels pixels{};
    // The disc is centred on (16, 16) with radius 15.5, so it nearly fills the 32-pixel square.
    auto disc = [](double x, double y) { return std::hypot(x - 16, y - 16) <= 15.5; };
    auto capsule = [](double x, double y) {
        // Clamping y to [10, 15] makes the capsule a vertical stadium: the points within 4 of the
        // segment from (16, 10) to (16, 15).
        double cy = std::clamp(y, 10.0, 15.0);
        return std::hypot(x - 16, y - cy) <= 4.0;
    };
    auto stand = [](double x, double y) {
        double r = std::hypot(x - 16, y - 15);
        // The arc is the lower half of a ring between 6 and 7.5 from (16, 15).
        bool arc = y >= 15 && r >= 6.0 && r <= 7.5;
        bool stem = std::abs(x - 16) <= 0.9 && y >= 21.5 && y <= 25;
        bool base = std::abs(y - 25) <= 0.9 && std::abs(x - 16) <= 4.5;
        return arc || stem || base;
    };
    for (std::size_t row = 0; row < kIconSize; ++row) {
        for (std::size_t column = 0; column < kIconSize; ++column) {
            int in_disc = 0, in_mark = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // Samples sit at quarter-pixel centres; column 0, for example, samples x =
                    // 0.125, 0.375, 0.625 and 0.875.
                    double x = column + (sx + 0.5) / 4, y = row + (sy + 0.5) / 4;
                    if (!disc(x, y)) continue;
                    ++in_disc;
                    if (capsule(x, y) || stand(x, y)) ++in_mark;
                }
            }
            auto* pixel = &pixels[(row * kIconSize + column) * 4];
            // Colour blends from teal (20, 128, 136) toward white by the share of in-disc samples
            // that hit the mark. Pixel (16, 12) has all 16 samples in the capsule, so its red is
            // 255. Alpha is the in-disc share, so a corner pixel with no samples in the disc is
            // fully transparent.
            double mark = in_disc ? double(in_mark) / in_disc : 0;
            pixel[0] = static_cast<std::uint8_t>(std::lround(20 + mark * (255 - 20)));
            pixel[1] = static_cast<std::uint8_t>(std::lround(128 + mark * (255 - 128)));
            pixel[2] = static_cast<std::uint8_t>(std::lround(136 + mark * (255 - 136)));
            pixel[3] = static_cast<std::uint8_t>(std::lround(in_disc * 255.0 / 16));
        }
    }
    return pixels;
}

}  // namespace

std::span<const std::uint8_t> default_window_icon() {
    // The static is initialised on the first call only, and the language makes concurrent first
    // calls wait for it.
    static const Pixels pixels = draw_icon();
    return pixels;
}

}  // namespace app_context
