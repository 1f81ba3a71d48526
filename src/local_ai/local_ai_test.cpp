#include "local_ai/local_ai.h"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/runtime.h"

namespace local_ai {
namespace {

class Gate : public ::testing::Test {
protected:
    void SetUp() override { reset_for_tests(); }
    void TearDown() override { reset_for_tests(); }
};

runtime::Task<Result<void>> ask(bool llm) {
    co_return require(llm, "Whisper model");
}

std::optional<Job> marker_now() {
    const Job* job = job_marker().get();
    return job ? std::optional<Job>(*job) : std::nullopt;
}

TEST_F(Gate, DecisionTable) {
    struct Case {
        bool cloud;
        std::optional<Job> job;
        bool llm;
        bool recording;
        bool allowed;
    } cases[] = {
        {false, std::nullopt, true, false, true},  {false, Job::Speech, true, false, true},
        {false, std::nullopt, false, false, true}, {true, std::nullopt, true, true, false},
        {true, std::nullopt, false, true, true},   {true, std::nullopt, false, false, false},
        {true, Job::Private, true, false, true},   {true, Job::Private, false, false, true},
        {true, Job::Speech, true, true, false},    {true, Job::Speech, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.cloud << " job " << (c.job ? static_cast<int>(*c.job) : -1) << " llm "
                     << c.llm << " recording " << c.recording);
        reset_for_tests();
        set_cloud_route_active(c.cloud);
        set_local_recording(c.recording);
        auto task = ask(c.llm);
        if (c.job == Job::Private) task = private_job(std::move(task));
        if (c.job == Job::Speech) task = speech_job(std::move(task));
        const auto result = runtime::block_on(std::move(task));
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error(),
                      "Local AI blocked: Whisper model is off while the cloud route is active");
        }
    }
}

TEST_F(Gate, WhisperLoadOutsideAJobWaitsForALocalRecording) {
    // At start the cloud route counts as active.
    EXPECT_FALSE(runtime::block_on(ask(false)));
    set_local_recording(true);
    EXPECT_TRUE(runtime::block_on(ask(false)));
}

TEST_F(Gate, InnermostMarkerWinsAndMarkersEndWithTheirScope) {
    auto inner = []() -> runtime::Task<std::optional<Job>> { co_return marker_now(); };
    auto outer = [&]() -> runtime::Task<std::pair<std::optional<Job>, std::optional<Job>>> {
        auto nested = co_await private_job(inner());
        co_return std::pair{nested, marker_now()};
    };
    const auto [nested, after] = runtime::block_on(speech_job(outer()));
    EXPECT_EQ(nested, Job::Private);
    EXPECT_EQ(after, Job::Speech);
    EXPECT_EQ(runtime::block_on(inner()), std::nullopt);
}

TEST_F(Gate, TurningTheCloudRouteOnUnloadsOncePerChange) {
    std::atomic<int> unloads{0};
    set_llm_unloader([&unloads]() -> runtime::Task<void> {
        ++unloads;
        co_return;
    });
    set_cloud_route_active(true);  // already on at start: nothing happens
    set_cloud_route_active(false);
    set_cloud_route_active(true);
    set_cloud_route_active(true);
    set_cloud_route_active(false);
    runtime::block_on(
        []() -> runtime::Task<void> { co_await runtime::sleep(std::chrono::milliseconds(50)); }());
    EXPECT_EQ(unloads.load(), 1);
}

TEST_F(Gate, ForMeetingMarksOnlyPrivateMeetings) {
    const std::function<Result<bool>(std::string_view)> lookup =
        [](std::string_view id) -> Result<bool> {
        if (id == "private") return true;
        if (id == "public") return false;
        return error("query: no such table");
    };
    auto probe = []() -> runtime::Task<std::optional<Job>> { co_return marker_now(); };
    EXPECT_EQ(runtime::block_on(for_meeting(lookup, "private", probe())), Job::Private);
    EXPECT_EQ(runtime::block_on(for_meeting(lookup, "public", probe())), std::nullopt);
    EXPECT_EQ(runtime::block_on(for_meeting(lookup, "broken", probe())), std::nullopt);
    // An enclosing marker stays in force.
    EXPECT_EQ(runtime::block_on(speech_job(for_meeting(lookup, "public", probe()))), Job::Speech);
}

}  // namespace
}  // namespace local_ai
