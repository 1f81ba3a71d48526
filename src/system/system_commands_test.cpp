#include "system/system_commands.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "system/console.h"
#include "testing/command_harness.h"
#include "version.h"

namespace {

using nlohmann::json;

// Puts fake programs first in PATH and the XDG folders in a temporary folder.
class FakeDesktop {
public:
    FakeDesktop() : m_old_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
        std::filesystem::create_directories(bin());
        ::setenv("PATH", (bin().string() + ":" + m_old_path).c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_dir.path() / "state").c_str(), 1);
    }
    ~FakeDesktop() {
        ::setenv("PATH", m_old_path.c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
    }
    std::filesystem::path bin() const { return m_dir.path() / "bin"; }
    std::filesystem::path root() const { return m_dir.path(); }
    // A program that writes its arguments, one a line, to <name>.args, then exits `code`.
    void recorder(const std::string& name, int code = 0) {
        script(name, "printf '%s\\n' \"$@\" > '" + (root() / (name + ".args")).string() +
                         "'\nexit " + std::to_string(code) + "\n");
    }
    void script(const std::string& name, const std::string& body) {
        auto path = bin() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
    }
    std::string args_of(const std::string& name) const {
        std::ifstream in(root() / (name + ".args"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    testing_support::TempDir m_dir;
    std::string m_old_path;
};

struct SystemCommands : ::testing::Test {
    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    void SetUp() override {
        sys::register_commands(h.table);
        h.open_database(dir.path());
    }
};

TEST_F(SystemCommands, AutoPauseSettingsAreBoundedBothWays) {
    EXPECT_EQ(
        h.call("get_auto_pause_settings").value,
        json::parse(
            R"({"enabled":false,"timeout_minutes":3,"paused_timeout_minutes":30,"use_app_heuristic":false})"));
    struct Case {
        int timeout, paused, stored_timeout, stored_paused;
    } cases[] = {
        {0, 0, 1, 1}, {150, 200, 99, 99}, {10, 5, 10, 10}, {5, 40, 5, 40}, {99, 100, 99, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout << "/" << c.paused);
        auto set = h.call("set_auto_pause_settings", {{"settings",
                                                       {{"enabled", true},
                                                        {"timeout_minutes", c.timeout},
                                                        {"paused_timeout_minutes", c.paused}}}});
        ASSERT_TRUE(set.ok) << set.value;
        auto got = h.call("get_auto_pause_settings").value;
        EXPECT_EQ(got["timeout_minutes"], c.stored_timeout);
        EXPECT_EQ(got["paused_timeout_minutes"], c.stored_paused);
        EXPECT_EQ(got["use_app_heuristic"], false);
    }
    EXPECT_FALSE(h.call("set_auto_pause_settings", {{"settings", {{"timeout_minutes", -1}}}}).ok);
}

TEST_F(SystemCommands, StoredSettingsOfAnotherVersionAreBoundedOnRead) {
    auto connection = h.states.try_get<database::AppState>()->db_manager.pool().acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(
        (*connection)
            ->execute("INSERT INTO user_preferences (key, value) VALUES ('auto_pause_settings', ?)",
                      std::string(R"({"timeout_minutes":20,"paused_timeout_minutes":4})")));
    auto got = h.call("get_auto_pause_settings");
    ASSERT_TRUE(got.ok) << got.value;
    EXPECT_EQ(
        got.value,
        json::parse(
            R"({"enabled":false,"timeout_minutes":20,"paused_timeout_minutes":20,"use_app_heuristic":false})"));
    auto row =
        (*connection)
            ->prepare("SELECT value FROM user_preferences WHERE key = 'auto_pause_settings'");
    ASSERT_TRUE(row);
    auto text = row->fetch_one([](const database::Row& r) { return r.get<std::string>("value"); });
    EXPECT_EQ(*text, R"({"timeout_minutes":20,"paused_timeout_minutes":4})");
}

TEST_F(SystemCommands, PausedStateRoundTrip) {
    EXPECT_EQ(h.call("get_paused_state").value, nullptr);
    EXPECT_TRUE(h.call("set_paused_state", {{"pausedState", nullptr}}).ok);
    EXPECT_TRUE(h.call("set_paused_state").ok) << "a missing key counts as null";
    const int64_t big = 1765800000123;
    ASSERT_TRUE(
        h.call("set_paused_state", {{"pausedState", {{"meeting_id", "m1"}, {"paused_at", 1}}}}).ok);
    ASSERT_TRUE(
        h.call("set_paused_state", {{"pausedState", {{"meeting_id", "m2"}, {"paused_at", big}}}})
            .ok);
    auto got = h.call("get_paused_state");
    EXPECT_EQ(got.value, json::parse(R"({"meeting_id":"m2","paused_at":1765800000123})"));
    EXPECT_FALSE(h.call("set_paused_state", {{"pausedState", {{"meeting_id", "m3"}}}}).ok);
    ASSERT_TRUE(h.call("set_paused_state", {{"pausedState", nullptr}}).ok);
    EXPECT_EQ(h.call("get_paused_state").value, nullptr);
}

// `paused_at` is a signed 64-bit count of milliseconds: any such integer is kept exactly, any
// other number is refused and leaves the stored state alone.
TEST_F(SystemCommands, PausedAtTakesEverySigned64BitIntegerAndNothingElse) {
    const std::string prefix = "invalid args `pausedState` for command `set_paused_state`: ";
    struct Case {
        const char* value;    // JSON text
        const char* refusal;  // null: stored as given
    } cases[] = {
        {"-1", nullptr},
        {"0", nullptr},
        {"9223372036854775807", nullptr},
        {"-9223372036854775808", nullptr},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"1.5", "invalid type: floating point `1.5`, expected i64"},
        {"1e3", "invalid type: floating point `1000.0`, expected i64"},
        {"\"7\"", "invalid type: string \"7\", expected i64"},
        {"null", "invalid type: null, expected i64"},
    };
    ASSERT_TRUE(
        h.call("set_paused_state", {{"pausedState", {{"meeting_id", "m0"}, {"paused_at", 5}}}}).ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto before = h.call("get_paused_state").value;
        auto state = json{{"meeting_id", "m1"}, {"paused_at", json::parse(c.value)}};
        auto reply = h.call("set_paused_state", {{"pausedState", state}});
        if (!c.refusal) {
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(h.call("get_paused_state").value.dump(), state.dump());
        } else {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.value, prefix + c.refusal);
            EXPECT_EQ(h.call("get_paused_state").value, before);
        }
    }
}

// Arguments of the wrong shape are refused and change nothing stored.
TEST_F(SystemCommands, BodiesOfTheWrongShapeAreRefused) {
    ASSERT_TRUE(
        h.call("set_paused_state", {{"pausedState", {{"meeting_id", "m1"}, {"paused_at", 7}}}}).ok);
    ASSERT_TRUE(h.call("set_auto_pause_settings",
                       {{"settings", {{"enabled", true}, {"timeout_minutes", 9}}}})
                    .ok);
    const auto paused = h.call("get_paused_state").value;
    const auto settings = h.call("get_auto_pause_settings").value;
    struct Case {
        const char* command;
        json args;
        const char* rejection;
    } cases[] = {
        {"set_paused_state", 123,
         "invalid args `pausedState` for command `set_paused_state`: invalid type: integer `123`, "
         "expected a map"},
        {"set_paused_state", json::array(),
         "invalid args `pausedState` for command `set_paused_state`: invalid type: sequence, "
         "expected a map"},
        {"set_paused_state", "s",
         R"(invalid args `pausedState` for command `set_paused_state`: invalid type: string "s", expected a map)"},
        {"set_paused_state", nullptr,
         "invalid args `pausedState` for command `set_paused_state`: invalid type: null, expected "
         "a map"},
        {"set_paused_state",
         {{"pausedState", json::array({"m2"})}},
         "invalid args `pausedState` for command `set_paused_state`: invalid length 1, expected "
         "struct "
         "PausedState with 2 elements"},
        // An array must hold every field; "[]" used to reset every setting to its default.
        {"set_auto_pause_settings",
         {{"settings", json::array()}},
         "invalid args `settings` for command `set_auto_pause_settings`: invalid length 0, "
         "expected struct "
         "AutoPauseSettings with 4 elements"},
        {"set_auto_pause_settings", 5,
         "invalid args `settings` for command `set_auto_pause_settings`: invalid type: integer "
         "`5`, expected a map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto reply = h.call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.rejection);
    }
    EXPECT_EQ(h.call("get_paused_state").value, paused);
    EXPECT_EQ(h.call("get_auto_pause_settings").value, settings);
}

TEST_F(SystemCommands, ReadRecentLogs) {
    FakeDesktop desktop;
    auto missing = h.call("read_recent_logs");
    ASSERT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.get<std::string>().starts_with("Could not read log file "))
        << missing.value;
    auto folder = desktop.root() / "state" / kIdentifier / "logs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "murnavel.log") << std::string(50, 'x');
    EXPECT_EQ(h.call("read_recent_logs").value, std::string(50, 'x'));
    EXPECT_EQ(h.call("read_recent_logs", {{"maxBytes", 0}}).value, "");
    EXPECT_EQ(h.call("read_recent_logs", {{"maxBytes", 3}}).value, "xxx");
}

TEST_F(SystemCommands, OpenExternalUrlOnlyHandsOnWebAddresses) {
    FakeDesktop desktop;
    desktop.recorder("xdg-open", 4);
    for (const char* refused :
         {"/etc/passwd", "file:///etc/passwd", "mailto:a@b.c", "murnavel://auth?code=1",
          "javascript:alert(1)", "https://", "-h"}) {
        SCOPED_TRACE(refused);
        auto reply = h.call("open_external_url", {{"url", refused}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(desktop.args_of("xdg-open"), "") << "nothing is run";
    }
    // Opens even when the opener exits with an error status.
    auto reply = h.call("open_external_url", {{"url", "HTTPS://example.org/a?x=$(id)&y=2"}});
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(desktop.args_of("xdg-open"), "HTTPS://example.org/a?x=$(id)&y=2\n");
}

TEST_F(SystemCommands, OpenSystemSettingsUsesTheFixedList) {
    FakeDesktop desktop;
    desktop.recorder("gnome-control-center");
    auto unknown = h.call("open_system_settings", {{"preferencePane", "Privacy_All; rm -rf /"}});
    ASSERT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.value.get<std::string>().starts_with("Failed to open system settings: "));
    ASSERT_TRUE(h.call("open_system_settings", {{"preferencePane", "Privacy_Microphone"}}).ok);
    for (int i = 0; i < 100 && desktop.args_of("gnome-control-center").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(desktop.args_of("gnome-control-center"), "sound\n");
}

TEST_F(SystemCommands, ConsoleToggleOpensThenClosesTheFollower) {
    FakeDesktop desktop;
    // A terminal emulator that runs its -e command in place.
    desktop.script("x-terminal-emulator", "shift\nexec \"$@\"\n");
    auto folder = desktop.root() / "state" / kIdentifier / "logs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "murnavel.log") << "line\n";
    auto log = folder / "murnavel.log";

    EXPECT_EQ(h.call("toggle_console").value, "Console opened in Terminal");
    for (int i = 0; i < 100 && sys::find_console_followers(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sys::find_console_followers(log).size(), 1u);
    EXPECT_EQ(h.call("toggle_console").value, "Console closed");
    for (int i = 0; i < 100 && !sys::find_console_followers(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(sys::find_console_followers(log).empty());
}

TEST_F(SystemCommands, ConsoleWithoutTerminalFails) {
    FakeDesktop desktop;
    ::setenv("PATH", desktop.bin().c_str(), 1);
    auto reply = h.call("show_console");
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("Failed to open console: "))
        << reply.value;
}

TEST_F(SystemCommands, PlatformAndDiagnostics) {
    EXPECT_EQ(h.call("get_platform").value, "linux");
    auto d = h.call("get_system_diagnostics").value;
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"arch", "cpu_brand", "cpu_cores", "os_name",
                                              "os_version", "total_ram_mb"}));
    auto stats = h.call("get_process_stats");
    ASSERT_TRUE(stats.ok);
    EXPECT_GT(stats.value["app_rss_mb"].get<uint64_t>(), 0u);
}

}  // namespace
