#include "window_lifecycle/recording_control.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "window_lifecycle/fake_recording_control.h"

namespace window_lifecycle {
namespace {

// The control once came back as a reference taken under a lock already released: a control
// installed meanwhile freed the one a reader was using (ThreadSanitizer saw it at once; the
// build of this test with it runs as recording_control_tsan_tests).
TEST(RecordingControl, AControlReplacedWhileInUseLivesOn) {
    const std::string meeting(64, 'm');  // on the heap: a freed control's text is garbage
    install_recording_control(
        std::make_shared<testing::FakeRecordingControl>(RecordingStateInfo{true, false, meeting}));
    std::atomic<bool> done{false};
    std::thread installer([&] {
        for (int i = 0; i < 2000; ++i) {
            install_recording_control(std::make_shared<testing::FakeRecordingControl>(
                RecordingStateInfo{true, i % 2 == 0, meeting}));
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        auto control = recording_control();
        ASSERT_TRUE(control);
        const auto state = control->state();
        ASSERT_TRUE(state.is_recording);
        ASSERT_EQ(state.meeting_id, meeting);
        ++reads;
    }
    installer.join();
}

}  // namespace
}  // namespace window_lifecycle
