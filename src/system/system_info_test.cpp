#include "system/system_info.h"

#include <fstream>

#include <gtest/gtest.h>

#include "system/recent_logs.h"
#include "testing/test_paths.h"

namespace {

TEST(MountHolding, LongestWholeComponentPrefixWins) {
    std::vector<sys::Mount> mounts = {{"/"},        {"/va"},  {"/var"},
                                      {"/var/tmp"}, {"/tmp"}, {"/home/a b"}};
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/var/tmp/x", "/var/tmp"},  // the first matching mount ("/") would be wrong
        {"/var/lib", "/var"},         {"/variable", "/"}, {"/tmp", "/tmp"},
        {"/home/a b/c", "/home/a b"}, {"/home/a", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto found = sys::mount_holding(mounts, c.path);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->mount_point, c.expected);
    }
    EXPECT_FALSE(sys::mount_holding({{"/var"}}, "/tmp"));
}

TEST(AvailableDiskSpace, AnswersForTheTemporaryFolder) {
    auto space = sys::available_disk_space();
    ASSERT_TRUE(space) << space.error();
    EXPECT_GT(*space, 0u);
}

TEST(ProcessStats, CountsOnlyDirectChildren) {
    using S = sys::ProcessSample;
    std::map<int, S> before = {{10, {10, 1, 100, 0}}, {11, {11, 10, 50, 0}}, {12, {12, 11, 0, 0}}};
    std::map<int, S> after = {
        {10, {10, 1, 130, 300ull << 20}},      // 30 ticks in 0.3 s at 100 Hz: 100 %
        {11, {11, 10, 65, (5ull << 20) + 7}},  // a child: 50 %
        {12, {12, 11, 90, 64ull << 20}},       // a grandchild: not counted
        {13, {13, 10, 40, 3ull << 20}},        // a child born between the samples: no CPU
    };
    auto stats = sys::compute_process_stats(10, before, after, 0.3, 100);
    EXPECT_FLOAT_EQ(stats.app_cpu_pct, 100.0f);
    EXPECT_EQ(stats.app_rss_mb, 300u);
    EXPECT_FLOAT_EQ(stats.children_cpu_pct, 50.0f);
    EXPECT_EQ(stats.children_rss_mb, 8u);

    auto alone = sys::compute_process_stats(10, before, {{10, after[10]}}, 0.3, 100);
    EXPECT_EQ(alone.children_rss_mb, 0u);
    EXPECT_FLOAT_EQ(alone.children_cpu_pct, 0.0f);
}

TEST(SystemDiagnostics, ReadsThisMachine) {
    auto d = sys::read_system_diagnostics();
    EXPECT_EQ(d.os_name, "Linux");
    EXPECT_GT(d.cpu_cores, 0u);
    EXPECT_GT(d.total_ram_mb, 0u);
}

TEST(RecentLogs, TailIsBoundedAndDecodedLossily) {
    testing_support::TempDir dir;
    auto file = dir.path() / "murnavel.log";
    // "é" is two bytes; cutting one byte into it leaves a broken sequence at the start.
    std::ofstream(file, std::ios::binary) << "start\xC3\xA9tail";
    struct Case {
        uint64_t max;
        std::string expected;
    } cases[] = {
        {0, ""},
        {5, "\xEF\xBF\xBDtail"},
        {6, "\xC3\xA9tail"},
        {1000, "start\xC3\xA9tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        auto text = sys::read_log_tail(file, c.max);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.expected);
    }
    auto missing = sys::read_log_tail(dir.path() / "none.log", 10);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Could not read log file " +
                                            (dir.path() / "none.log").string() + ": "));
}

}  // namespace
