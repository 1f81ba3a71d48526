#include "audio/recording_slot.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "testing/run_all.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using testing_support::run_all;

// A use that awaits keeps RECORDING_MANAGER until it has ended: no other use starts inside it.
// Taking the lock for each read and using the pointer after it would let them overlap.
TEST(RecordingSlot, WithManagerHoldsTheLockForTheWholeUse) {
    auto& slot = RecordingSlot::instance();
    int inside = 0, most = 0, total = 0;
    run_all(20, [&](int) -> runtime::Task<void> {
        auto use = [&](RecordingManager*) -> runtime::Task<void> {
            most = std::max(most, ++inside);
            co_await runtime::sleep(200us);
            --inside;
            ++total;
        };
        co_await slot.with_manager(std::move(use));
    });
    EXPECT_EQ(most, 1);
    EXPECT_EQ(total, 20);
}

TEST(RecordingSlot, WithManagerAnswersWhatTheUseAnswers) {
    auto& slot = RecordingSlot::instance();
    auto read = [](RecordingManager*) { return 7; };
    EXPECT_EQ(runtime::block_on(slot.with_manager(std::move(read))), 7);
    auto later = [](RecordingManager*) -> runtime::Task<std::string> {
        co_await runtime::sleep(1ms);
        co_return std::string("done");
    };
    EXPECT_EQ(runtime::block_on(slot.with_manager(std::move(later))), "done");
}

}  // namespace
}  // namespace audio
