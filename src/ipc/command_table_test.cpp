#include "ipc/command_table.h"

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Counter {
    int calls = 0;
};

struct Harness {
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app{events, states};
    ipc::CommandTable table;

    Harness() {
        table.add_async("api_get_meetings", {"authToken"},
                        [](std::optional<std::string> token) -> runtime::Task<Result<std::string>> {
                            co_return token ? "token:" + *token : std::string("no token");
                        });
        table.add_sync("set_cloud_transcription_flag", {"active"},
                       [](bool active) -> Result<void> { return {}; });
        table.add_async(
            "dictation_pause", {"minutes"},
            [](std::uint32_t minutes) -> runtime::Task<std::uint32_t> { co_return minutes; });
        table.add_sync("get_platform", {}, [] { return std::string("linux"); });
        table.add_sync("is_recording", {}, [] { return false; });
        table.add_async("counted", {"state", "app"},
                        [](ipc::State<Counter> counter, ipc::AppHandle) -> runtime::Task<int> {
                            co_return ++counter->calls;
                        });
        table.add_async("fails", {}, []() -> runtime::Task<Result<int>> {
            co_return error("Failed to open URL: nope");
        });
        table.add_async("two_keys", {"meetingId", "count"},
                        [](std::string, std::int32_t) -> runtime::Task<void> { co_return; });
    }

    // Dispatches and waits for the answer; "unhandled" when no command matched.
    std::string call(const std::string& command, const nlohmann::json* args) {
        std::promise<ipc::Reply> reply;
        auto future = reply.get_future();
        ipc::Call call;
        call.command = command;
        if (args) call.args = std::make_shared<const nlohmann::json>(*args);
        call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
        if (!table.dispatch(std::move(call), app)) return "unhandled";
        auto r = future.get();
        return (r.ok ? "ok " : "err ") + r.json;
    }
};

}  // namespace

TEST(CommandTable, ArgumentRulesAndRejectionTexts) {
    Harness h;
    struct Case {
        const char* command;
        const char* args;  // null: a raw byte body
        std::string expected;
    };
    const Case cases[] = {
        {"api_get_meetings", R"({})", R"(ok "no token")"},
        {"api_get_meetings", R"({"authToken":null})", R"(ok "no token")"},
        {"api_get_meetings", R"({"authToken":"t","extra":1})", R"(ok "token:t")"},
        {"api_get_meetings", R"({"authToken":5})",
         R"(err "invalid args `authToken` for command `api_get_meetings`: invalid type: integer `5`, expected a string")"},
        {"set_cloud_transcription_flag", R"({})",
         R"(err "invalid args `active` for command `set_cloud_transcription_flag`: command set_cloud_transcription_flag missing required key active")"},
        {"set_cloud_transcription_flag", R"({"active":true})", "ok null"},
        {"set_cloud_transcription_flag", R"({"active":"yes"})",
         R"(err "invalid args `active` for command `set_cloud_transcription_flag`: invalid type: string \"yes\", expected a boolean")"},
        {"set_cloud_transcription_flag", R"({"active":null})",
         R"(err "invalid args `active` for command `set_cloud_transcription_flag`: invalid type: null, expected a boolean")"},
        {"dictation_pause", R"({"minutes":1.5})",
         R"(err "invalid args `minutes` for command `dictation_pause`: invalid type: floating point `1.5`, expected u32")"},
        {"dictation_pause", R"({"minutes":-1})",
         R"(err "invalid args `minutes` for command `dictation_pause`: invalid value: integer `-1`, expected u32")"},
        {"dictation_pause", R"({"minutes":30})", "ok 30"},
        {"dictation_pause", nullptr,
         R"(err "invalid args `minutes` for command `dictation_pause`: command dictation_pause expected a value for key minutes but the IPC call used a bytes payload")"},
        {"get_platform", R"({"anything":[1,2]})", R"(ok "linux")"},
        {"get_platform", nullptr, R"(ok "linux")"},
        {"is_recording", R"({})", "ok false"},
        {"Is_recording", R"({})", "unhandled"},
        {"is_recording ", R"({})", "unhandled"},
        {"is_recordin", R"({})", "unhandled"},
        {"counted", R"({})",
         R"(err "state not managed for field `state` on command `counted`. You must call `.manage()` before using this command")"},
        {"fails", R"({})", R"(err "Failed to open URL: nope")"},
        {"two_keys", R"({"count":1})",
         R"(err "invalid args `meetingId` for command `two_keys`: command two_keys missing required key meetingId")"},
        {"two_keys", R"({"meetingId":"m","count":2147483648})",
         R"(err "invalid args `count` for command `two_keys`: invalid value: integer `2147483648`, expected i32")"},
        {"two_keys", R"({"meetingId":"m","count":7})", "ok null"},
        // Arguments that are JSON but not an object are refused, not read as {}.
        {"api_get_meetings", "123",
         R"(err "invalid args `authToken` for command `api_get_meetings`: invalid type: integer `123`, expected a map")"},
        {"api_get_meetings", "null",
         R"(err "invalid args `authToken` for command `api_get_meetings`: invalid type: null, expected a map")"},
        {"dictation_pause", "[]",
         R"(err "invalid args `minutes` for command `dictation_pause`: invalid type: sequence, expected a map")"},
        {"dictation_pause", R"("s")",
         R"(err "invalid args `minutes` for command `dictation_pause`: invalid type: string \"s\", expected a map")"},
        {"get_platform", "123", R"(ok "linux")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.args ? c.args : "<bytes>"));
        if (c.args) {
            auto args = nlohmann::json::parse(c.args);
            EXPECT_EQ(h.call(c.command, &args), c.expected);
        } else {
            EXPECT_EQ(h.call(c.command, nullptr), c.expected);
        }
    }
}

TEST(CommandTable, ManagedStateIsSharedAcrossCalls) {
    Harness h;
    ASSERT_TRUE(h.states.manage(std::make_shared<Counter>()));
    auto args = nlohmann::json::object();
    EXPECT_EQ(h.call("counted", &args), "ok 1");
    EXPECT_EQ(h.call("counted", &args), "ok 2");
}

TEST(CommandTable, ConcurrentAsyncCallsFinishIndependently) {
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app{events, states};
    ipc::CommandTable table;
    table.add_async("slow_echo", {"value", "delayMs"},
                    [](int value, int delay) -> runtime::Task<int> {
                        co_await runtime::sleep(std::chrono::milliseconds(delay));
                        co_return value;
                    });
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> all;
    // The first call waits long; the later ones must not queue behind it.
    const int delays[] = {400, 0, 5, 0};
    constexpr int kCalls = 4;
    for (int i = 0; i < kCalls; ++i) {
        ipc::Call call;
        call.command = "slow_echo";
        call.args = std::make_shared<const nlohmann::json>(
            nlohmann::json{{"value", i}, {"delayMs", delays[i]}});
        call.respond = [&](ipc::Reply reply) {
            std::lock_guard lock(mutex);
            order.push_back(std::stoi(reply.json));
            if (order.size() == kCalls) all.set_value();
        };
        ASSERT_TRUE(table.dispatch(std::move(call), app));
    }
    all.get_future().wait();
    EXPECT_EQ(order.back(), 0);
}

TEST(CommandTable, AThrowingSyncHandlerRejectsItsCallAndNothingElse) {
    Harness h;
    h.table.add_sync("throws_std", {}, []() -> int { throw std::runtime_error("disk gone"); });
    h.table.add_sync("throws_other", {}, [] { throw 7; });
    const struct {
        const char* command;
        const char* expected;
    } cases[] = {
        {"throws_std", R"(err "disk gone")"},
        {"throws_other", R"(err "unknown exception")"},
        {"is_recording", "ok false"},  // the table goes on answering
    };
    auto args = nlohmann::json::object();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(h.call(c.command, &args), c.expected);
    }
}

TEST(CommandTable, SyncBlockingHandlerRunsOffTheDispatchingThread) {
    Harness h;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::thread::id handler_thread;
    h.table.add_sync_blocking("waits", {"value"}, [&](int value) {
        handler_thread = std::this_thread::get_id();
        released.wait();
        return value * 2;
    });
    std::promise<ipc::Reply> reply;
    auto answered = reply.get_future();
    ipc::Call call;
    call.command = "waits";
    call.args = std::make_shared<const nlohmann::json>(nlohmann::json{{"value", 21}});
    call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
    ASSERT_TRUE(h.table.dispatch(std::move(call), h.app));  // returns while the handler waits
    auto args = nlohmann::json::object();
    EXPECT_EQ(h.call("is_recording", &args), "ok false");
    release.set_value();
    auto r = answered.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "42");
    EXPECT_NE(handler_thread, std::this_thread::get_id());
    auto missing = nlohmann::json::object();
    EXPECT_EQ(
        h.call("waits", &missing),
        R"(err "invalid args `value` for command `waits`: command waits missing required key value")");
}
