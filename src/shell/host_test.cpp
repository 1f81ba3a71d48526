#include "shell/host.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_context/command_access.h"
#include "app_context/permission_catalogue.h"
#include "ipc/command_table.h"
#include "runtime/task.h"
#include "shell/headless/headless_shell.h"

namespace shell {
namespace {

// A host over the build's window permissions, an application table and a plugin table, with
// a headless main loop running.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto resolved = app_context::CommandAccess::resolve(
            app_context::default_capabilities(), app_context::PermissionCatalogue::builtin());
        ASSERT_TRUE(resolved) << resolved.error();
        m_access.emplace(std::move(*resolved));

        m_commands.add_sync("get_platform", {}, [] { return std::string("linux"); });
        m_commands.add_sync("hold_main", {}, [this] {
            m_main_thread = std::this_thread::get_id();
            m_held.set_value();
            m_release_future.wait();
        });
        m_commands.add_async(
            "async_echo", {"text"},
            [](std::string text) -> runtime::Task<std::string> { co_return text; });
        m_commands.add_sync("takes_text", {"text"}, [](std::string text) { return text; });
        // A plugin name in the application's table is never reached: plugin calls go to the
        // plugin table only.
        m_commands.add_sync("plugin:store|get", {},
                            [] { return std::string("application table"); });
        m_plugins.add_sync("plugin:store|load", {"path"},
                           [](std::string path) { return "loaded " + path; });
        m_plugins.add_sync("plugin:window|show", {}, [] { return std::string("shown"); });
        // An application name in the plugin table is never reached either.
        m_plugins.add_sync("get_version", {}, [] { return std::string("plugin table"); });

        m_host.emplace(m_shell, m_commands, m_plugins, *m_access, m_app);
        m_loop = std::thread([this] { m_shell.run({}); });
    }
    void TearDown() override {
        m_shell.exit(0);
        if (m_loop.joinable()) m_loop.join();
    }

    // `args` null with `args_error` empty: a raw byte body.
    std::string call(std::string window, std::string command, const char* args,
                     std::string args_error = "") {
        std::promise<ipc::Reply> reply;
        auto future = reply.get_future();
        ipc::Call call;
        call.command = std::move(command);
        call.window = std::move(window);
        if (args) call.args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(args));
        call.args_error = std::move(args_error);
        call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
        m_host->handle(std::move(call));
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return "no answer";
        auto r = future.get();
        return (r.ok ? "ok " : "err ") + r.json;
    }

    std::optional<app_context::CommandAccess> m_access;
    HeadlessShell m_shell;
    ipc::EventBus m_events;
    ipc::StateRegistry m_states;
    ipc::AppHandle m_app{m_events, m_states, &m_shell};
    ipc::CommandTable m_commands;
    ipc::CommandTable m_plugins;
    std::optional<Host> m_host;
    std::thread m_loop;
    std::promise<void> m_held;
    std::promise<void> m_release;
    std::shared_future<void> m_release_future = m_release.get_future().share();
    std::thread::id m_main_thread;
};

TEST_F(HostTest, PluginCommandsPassTheWindowsAccessApplicationCommandsAnyWindow) {
    const struct {
        const char* window;
        const char* command;
        const char* args;
        const char* args_error;
        const char* reply;
    } cases[] = {
        {"main", "plugin:store|load", R"({"path":"a.json"})", "", R"(ok "loaded a.json")"},
        {"dictation-pill", "plugin:store|load", R"({"path":"a.json"})", "",
         R"(err "Command plugin:store|load not allowed by ACL")"},
        {"main", "plugin:window|show", "{}", "",
         R"(err "Command plugin:window|show not allowed by ACL")"},
        {"dictation-pill", "plugin:window|show", "{}", "", R"(ok "shown")"},
        {"unknown-window", "plugin:store|load", R"({"path":"a.json"})", "",
         R"(err "Command plugin:store|load not allowed by ACL")"},
        {"dictation-pill", "get_platform", "{}", "", R"(ok "linux")"},
        {"main", "plugin:store|get", "{}", "", R"(err "Command plugin:store|get not found")"},
        {"main", "get_version", "{}", "", R"(err "Command get_version not found")"},
        {"main", "Get_platform", "{}", "", R"(err "Command Get_platform not found")"},
        // The refusals come before the body is looked at.
        {"dictation-pill", "plugin:store|load", nullptr, "invalid JSON at line 1 column 2",
         R"(err "Command plugin:store|load not allowed by ACL")"},
        {"main", "nope", nullptr, "invalid JSON at line 1 column 2",
         R"(err "Command nope not found")"},
        {"main", "takes_text", nullptr, "duplicate field `text`",
         R"(err "invalid args `text` for command `takes_text`: duplicate field `text`")"},
        {"main", "get_platform", nullptr, "duplicate field `text`", R"(ok "linux")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.command);
        EXPECT_EQ(call(c.window, c.command, c.args, c.args_error), c.reply);
    }
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// An async command does not queue behind the main thread: it answers while a sync command
// holds that thread, and sync commands still run there.
TEST_F(HostTest, AsyncCommandsAnswerWhileTheMainThreadIsBusy) {
    m_host->set_started();
    std::thread caller([this] { EXPECT_EQ(call("main", "hold_main", "{}"), "ok null"); });
    ASSERT_EQ(m_held.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(m_main_thread, m_loop.get_id());
    EXPECT_EQ(call("main", "async_echo", R"({"text":"quick"})"), R"(ok "quick")");
    EXPECT_EQ(
        call("main", "async_echo", "{}"),
        R"(err "invalid args `text` for command `async_echo`: command async_echo missing required key text")");
    m_release.set_value();
    caller.join();
}

// During start-up every call waits for the main thread, where start-up registers the
// states commands take.
TEST_F(HostTest, BeforeStartUpEndsAsyncCommandsWaitForTheMainThread) {
    std::thread caller([this] { EXPECT_EQ(call("main", "hold_main", "{}"), "ok null"); });
    ASSERT_EQ(m_held.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::promise<ipc::Reply> reply;
    auto answered = reply.get_future();
    ipc::Call early;
    early.command = "async_echo";
    early.args = std::make_shared<const nlohmann::json>(nlohmann::json{{"text", "later"}});
    early.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
    m_host->handle(std::move(early));
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    m_release.set_value();
    caller.join();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answered.get().json, R"("later")");
}

}  // namespace
}  // namespace shell
