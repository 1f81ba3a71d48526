#include "shell/headless/headless_shell.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(HeadlessShell, OnlyAnAllowedExitEndsTheLoopWithItsCode) {
    HeadlessShell shell;
    std::vector<std::string> seen;
    RunHooks hooks;
    hooks.setup = [&]() -> Result<void> {
        seen.push_back("setup");
        shell.exit(7);  // refused below
        shell.exit(3);
        return {};
    };
    hooks.on_event = [&](RunEvent& event) {
        switch (event.kind) {
            case RunEventKind::Ready:
                seen.push_back("ready");
                break;
            case RunEventKind::ExitRequested:
                seen.push_back("exit-requested " + std::to_string(event.exit_code.value_or(-1)));
                event.prevent_exit = event.exit_code == 7;
                break;
            case RunEventKind::Reopen:
                seen.push_back("reopen");
                break;
            case RunEventKind::Exit:
                seen.push_back("exit");
                break;
        }
    };
    EXPECT_EQ(shell.run(std::move(hooks)), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready", "exit-requested 7",
                                              "exit-requested 3", "exit"}));
    EXPECT_FALSE(shell.restart_requested());
}

TEST(HeadlessShell, FailedSetupEndsTheRunBeforeReady) {
    HeadlessShell shell;
    bool ready = false;
    RunHooks hooks;
    hooks.setup = []() -> Result<void> { return error("no database"); };
    hooks.on_event = [&](RunEvent& event) { ready = ready || event.kind == RunEventKind::Ready; };
    EXPECT_EQ(shell.run(std::move(hooks)), 1);
    EXPECT_FALSE(ready);
}

TEST(HeadlessShell, RestartExitsWithZeroAndIsRemembered) {
    HeadlessShell shell;
    RunHooks hooks;
    hooks.setup = [&]() -> Result<void> {
        shell.restart();
        return {};
    };
    EXPECT_EQ(shell.run(std::move(hooks)), 0);
    EXPECT_TRUE(shell.restart_requested());
}

TEST(HeadlessShell, DesktopOperationsSayThereIsNoDesktop) {
    HeadlessShell shell;
    EXPECT_EQ(shell.create_tray({}).error(), "tray: no desktop");
    EXPECT_EQ(shell.notify({"t", "b"}).error(), "notification: no desktop");
    EXPECT_EQ(shell.register_shortcut("Ctrl+A", {}).error(), "shortcut Ctrl+A: no desktop");
    EXPECT_EQ(shell.read_clipboard_text().error(), "clipboard: no desktop");
    EXPECT_EQ(shell.window("main"), nullptr);
    EXPECT_TRUE(shell.register_panel_extension());
    std::optional<bool> answer;
    shell.show_message({}, [&](bool confirmed) {
        answer = confirmed;
        shell.exit(0);
    });
    shell.run({});
    EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace shell
