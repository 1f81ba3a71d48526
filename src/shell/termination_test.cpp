#include "shell/termination.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/headless/headless_shell.h"

namespace shell {
namespace {

// Raises `signal` and gives the watcher time to act; a process still alive then exits 99.
[[noreturn]] void raise_and_wait(int signal) {
    ::raise(signal);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ::_exit(99);
}

// A headless run ended by `end`; the shell is destroyed before this returns.
void run_headless(std::function<void(HeadlessShell&)> end) {
    auto shell = std::make_unique<HeadlessShell>();
    RunHooks hooks;
    hooks.setup = [&]() -> Result<void> {
        end(*shell);
        return {};
    };
    if (shell->run(std::move(hooks)) != 0) ::_exit(98);
}

TEST(Termination, ASignalTheCallbackCannotTakeEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        std::function<void()> run;
        int code;
    } cases[] = {
        {"second signal while the first one's exit hangs",
         [] {
             watch_termination([] {});
             ::raise(SIGTERM);
             raise_and_wait(SIGTERM);
         },
         128 + SIGTERM},
        {"signal after the callback was removed",
         [] {
             stop_watching_termination(watch_termination([] { ::_exit(42); }));
             raise_and_wait(SIGINT);
         },
         128 + SIGINT},
        {"removing a replaced callback keeps its replacement",
         [] {
             const auto first = watch_termination([] { ::_exit(41); });
             watch_termination([] { ::_exit(42); });
             stop_watching_termination(first);
             raise_and_wait(SIGTERM);
         },
         42},
        {"headless shell gone after an exit of its own",
         [] {
             run_headless([](HeadlessShell& shell) { shell.exit(0); });
             raise_and_wait(SIGTERM);
         },
         128 + SIGTERM},
        {"signal while a start-up step hangs",
         [] {
             auto shell = std::make_unique<HeadlessShell>();
             RunHooks hooks;
             hooks.setup = []() -> Result<void> {
                 TerminateAtOnce at_once;
                 raise_and_wait(SIGTERM);
             };
             shell->run(std::move(hooks));
             ::_exit(97);
         },
         0},
        {"after start-up a signal asks the callback again",
         [] {
             { TerminateAtOnce at_once; }
             watch_termination([] { ::_exit(42); });
             raise_and_wait(SIGTERM);
         },
         42},
        {"headless shell ended by a signal, then a hung shutdown",
         [] {
             run_headless([](HeadlessShell&) { ::raise(SIGTERM); });
             raise_and_wait(SIGINT);
         },
         128 + SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(c.code), "");
    }
}

// A restart closes every descriptor before its exec; the watcher must not take that for a
// signal and end the process on its way to the exec.
TEST(Termination, ClosedDescriptorsAreNoSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            run_headless([](HeadlessShell& shell) { shell.exit(0); });
            // Let the watcher block in its read first, as it has long done at a restart.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close_range(3, ~0U, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::_exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace shell
