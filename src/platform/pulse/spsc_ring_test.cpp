#include "platform/pulse/spsc_ring.h"

#include <numeric>
#include <thread>

#include <gtest/gtest.h>

namespace platform::pulse {
namespace {

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST(SpscRing, OverflowDropsTheNewestBytesInWholeFrames) {
    SpscRing ring(16, 4);
    EXPECT_EQ(ring.write(bytes(12, 0).data(), 12), 12u);
    // 4 bytes of room: one frame of the 8 fits, the rest of this block is dropped.
    EXPECT_EQ(ring.write(bytes(8, 100).data(), 8), 4u);
    EXPECT_EQ(ring.dropped(), 4u);
    std::vector<std::uint8_t> out;
    ring.read_into(out);
    auto expected = bytes(12, 0);
    for (std::uint8_t b : {100, 101, 102, 103}) expected.push_back(b);
    EXPECT_EQ(out, expected) << "older bytes are never overwritten";

    // Room for 6 bytes with 4-byte frames: only one frame goes in.
    ring.write(bytes(10, 0).data(), 10);
    EXPECT_EQ(ring.write(bytes(8, 0).data(), 8), 4u);
}

TEST(SpscRing, TenOverflowingWritesInARowGiveOneWarning) {
    struct Case {
        const char* name;
        int overflowing;
        bool fitting_in_between;  // one write that fits after the fifth
        std::uint64_t warnings;
    };
    const Case cases[] = {
        {"nine", 9, false, 0},
        {"ten", 10, false, 1},
        {"twenty", 20, false, 2},
        {"a fitting write resets the streak", 10, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpscRing ring(8, 1);
        std::vector<std::uint8_t> out;
        const auto big = bytes(16, 0);
        for (int i = 0; i < c.overflowing; ++i) {
            if (c.fitting_in_between && i == 5) {
                out.clear();
                ring.read_into(out);
                ring.write(big.data(), 4);
            }
            ring.write(big.data(), big.size());
        }
        EXPECT_EQ(ring.overflow_warnings(), c.warnings);
    }
}

TEST(SpscRing, WrapsAroundUnderAConcurrentConsumer) {
    SpscRing ring(64, 1);
    constexpr std::size_t kTotal = 100000;
    std::thread producer([&] {
        std::size_t sent = 0;
        while (sent < kTotal) {
            std::uint8_t chunk[7];
            const std::size_t n = std::min<std::size_t>(7, kTotal - sent);
            for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>(sent + i);
            sent += ring.write(chunk, n);  // retry what did not fit
        }
    });
    std::vector<std::uint8_t> got;
    while (got.size() < kTotal) ring.read_into(got);
    producer.join();
    for (std::size_t i = 0; i < kTotal; ++i)
        ASSERT_EQ(got[i], static_cast<std::uint8_t>(i)) << "at " << i;
}

}  // namespace
}  // namespace platform::pulse
