#include "audio/hardware_profile.h"

#include <thread>

#include <gtest/gtest.h>

namespace audio {
namespace {

TEST(HardwareProfile, DerivesMemoryAndTier) {
    struct Case {
        std::optional<uint64_t> threads;
        std::optional<std::string_view> memory;
        uint8_t cores, memory_gb;
        PerformanceTier tier;
    };
    const Case cases[] = {
        {10, std::nullopt, 10, 8, PerformanceTier::High},
        {8, "32", 8, 32, PerformanceTier::Ultra},
        {7, "32", 7, 32, PerformanceTier::High},
        {8, "+16", 8, 16, PerformanceTier::Ultra},
        {8, "-16", 8, 8, PerformanceTier::High},
        {8, "16GB", 8, 8, PerformanceTier::High},
        {8, "300", 8, 8, PerformanceTier::High},
        {8, "", 8, 8, PerformanceTier::High},
        {8, "+", 8, 8, PerformanceTier::High},
        {300, "255", 255, 255, PerformanceTier::Ultra},
        {std::nullopt, "64", 4, 64, PerformanceTier::High},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.threads.value_or(0) << " " << c.memory.value_or("<unset>"));
        const auto p = HardwareProfile::from(c.threads, c.memory);
        EXPECT_EQ(p.cpu_cores, c.cores);
        EXPECT_EQ(p.memory_gb, c.memory_gb);
        EXPECT_EQ(p.performance_tier, c.tier);
        EXPECT_EQ(p.gpu_type, GpuType::Metal);
        EXPECT_TRUE(p.has_gpu_acceleration);
    }
}

TEST(HardwareProfile, DebugFormNamesEveryField) {
    EXPECT_EQ(HardwareProfile::from(12, "16").debug_string(),
              "HardwareProfile { cpu_cores: 12, has_gpu_acceleration: true, gpu_type: Metal, "
              "memory_gb: 16, performance_tier: Ultra }");
}

TEST(HardwareProfile, ReadsThisProcessParallelism) {
    const auto threads = available_parallelism();
    ASSERT_TRUE(threads);
    EXPECT_GE(*threads, 1u);
    EXPECT_LE(*threads, std::max(1u, std::thread::hardware_concurrency()));
    // The process-wide profile is this machine's, not the defaults.
    EXPECT_EQ(hardware_profile().debug_string(), HardwareProfile::detect_hardware().debug_string());
    EXPECT_EQ(hardware_profile().cpu_cores, std::min<uint64_t>(*threads, 255));
}

}  // namespace
}  // namespace audio
