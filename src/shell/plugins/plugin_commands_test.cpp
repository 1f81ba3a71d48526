#include "shell/plugins/plugin_commands.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_context/generated_context.h"
#include "ipc/command_table.h"
#include "shell/plugins/store_files.h"
#include "testing/test_paths.h"
#include "version.h"

namespace shell {
namespace {

using nlohmann::json;

class NoAssets : public app_context::AssetTable {
public:
    std::optional<std::span<const std::byte>> find(std::string_view) const override {
        return std::nullopt;
    }
};

// The plugin commands over a store folder of their own, called as the shell calls them; every
// "store://change" payload is recorded.
class PluginCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = app_context::create_generated_context(std::make_unique<NoAssets>());
        ASSERT_TRUE(created) << created.error();
        m_context.emplace(std::move(*created));
        register_plugin_commands(m_table, m_stores, *m_context);
        m_events.listen("store://change", [this](const ipc::Event& event) {
            std::lock_guard lock(m_mutex);
            m_changes.push_back(*event.payload);
        });
    }

    std::string call(const std::string& command, json args) {
        std::promise<ipc::Reply> reply;
        auto future = reply.get_future();
        ipc::Call call;
        call.command = command;
        call.args = std::make_shared<const json>(std::move(args));
        call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
        if (!m_table.dispatch(std::move(call), m_app)) return "unhandled";
        auto r = future.get();
        return (r.ok ? "ok " : "err ") + r.json;
    }

    std::vector<json> take_changes() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_changes, {});
    }

    testing_support::TempDir m_dir;
    StoreFiles m_stores{m_dir.path()};
    std::optional<app_context::GeneratedContext> m_context;
    ipc::EventBus m_events;
    ipc::StateRegistry m_states;
    ipc::AppHandle m_app{m_events, m_states};
    ipc::CommandTable m_table;
    std::mutex m_mutex;
    std::vector<json> m_changes;  // guarded by m_mutex
};

json change(const char* key, json value) {
    const bool exists = !value.is_null();
    return {
        {"path", "settings.json"}, {"key", key}, {"value", std::move(value)}, {"exists", exists}};
}

TEST_F(PluginCommands, StoreChangesAreAnnouncedOnlyWhenSomethingChanged) {
    const json store = {{"path", "settings.json"}};
    auto with = [&](json extra) {
        json args = store;
        args.update(extra);
        return args;
    };
    const struct {
        const char* command;
        json args;
        const char* reply;
        std::vector<json> changes;
    } steps[] = {
        {"plugin:store|set",
         with({{"key", "theme"}, {"value", "dark"}}),
         "ok null",
         {change("theme", "dark")}},
        {"plugin:store|set",
         with({{"key", "size"}, {"value", {{"w", 3}}}}),
         "ok null",
         {change("size", {{"w", 3}})}},
        {"plugin:store|get", with({{"key", "theme"}}), R"(ok "dark")", {}},
        {"plugin:store|delete", with({{"key", "theme"}}), "ok true", {change("theme", nullptr)}},
        {"plugin:store|delete", with({{"key", "theme"}}), "ok false", {}},
        {"plugin:store|set",
         with({{"key", "lang"}, {"value", "de"}}),
         "ok null",
         {change("lang", "de")}},
        {"plugin:store|clear",
         store,
         "ok null",
         {change("lang", nullptr), change("size", nullptr)}},
        {"plugin:store|clear", store, "ok null", {}},
        {"plugin:store|set",
         {{"path", "../auth.json"}, {"key", "k"}, {"value", 1}},
         R"(err "Invalid store path: ../auth.json")",
         {}},
        {"plugin:store|set",
         with({{"key", "k"}}),
         R"(err "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing required key value")",
         {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
        EXPECT_EQ(call(step.command, step.args), step.reply);
        EXPECT_EQ(take_changes(), step.changes);
    }
}

TEST_F(PluginCommands, ResolveDirectoryUsesTheXdgFoldersAndTheIdentifier) {
    testing_support::TempDir xdg;
    const auto data = xdg.path() / "data";
    const auto state = xdg.path() / "state";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string id(kIdentifier);
    const struct {
        json args;
        std::string reply;
    } cases[] = {
        {{{"directory", "AppData"}}, "ok " + json((data / id).string()).dump()},
        {{{"directory", "AppData"}, {"path", nullptr}}, "ok " + json((data / id).string()).dump()},
        {{{"directory", "AppData"}, {"path", "stores/../auth.json"}},
         "ok " + json((data / id / "auth.json").string()).dump()},
        {{{"directory", "AppLog"}}, "ok " + json((state / id / "logs").string()).dump()},
        {{{"directory", "Data"}, {"path", ""}}, "ok " + json(data.string()).dump()},
        {{{"directory", "appdata"}}, R"(err "Invalid directory: appdata")"},
        {{{"path", "x"}},
         R"(err "invalid args `directory` for command `plugin:path|resolve_directory`: command plugin:path|resolve_directory missing required key directory")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(call("plugin:path|resolve_directory", c.args), c.reply);
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
}

// A page's emits reach native listeners marked as the page's, so privileged listeners can
// tell them from native ones.
TEST_F(PluginCommands, PageEmitsCarryThePageOrigin) {
    std::vector<std::pair<std::string, ipc::Origin>> seen;
    m_events.listen("ping", [&](const ipc::Event& event) {
        std::lock_guard lock(m_mutex);
        seen.emplace_back(event.target, event.origin);
    });
    EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}, {"payload", 1}}), "ok null");
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", "main"}, {"event", "ping"}}), "ok null");
    m_app.emit("ping", 2);
    std::lock_guard lock(m_mutex);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string(), ipc::Origin::Page));
    EXPECT_EQ(seen[1], std::make_pair(std::string("main"), ipc::Origin::Page));
    EXPECT_EQ(seen[2], std::make_pair(std::string(), ipc::Origin::Native));
}

}  // namespace
}  // namespace shell
