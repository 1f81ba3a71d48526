#include "ipc/events.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {
struct RecordingSink : ipc::WindowSink {
    explicit RecordingSink(std::string label) : m_label(std::move(label)) {}
    std::string_view label() const override { return m_label; }
    void deliver(const ipc::Event& event) override {
        got.push_back(event.name + "=" + event.payload->dump());
    }
    std::string m_label;
    std::vector<std::string> got;
};
}  // namespace

TEST(EventBus, EmitReachesEveryWindowAndListenersEmitToOneWindow) {
    ipc::EventBus bus;
    auto main = std::make_shared<RecordingSink>("main");
    auto pill = std::make_shared<RecordingSink>("dictation-pill");
    bus.add_window(main);
    bus.add_window(pill);
    std::vector<std::string> heard;
    auto id =
        bus.listen("deep-link", [&](const ipc::Event& e) { heard.push_back(e.payload->dump()); });
    bus.once("deep-link", [&](const ipc::Event& e) { heard.push_back("once"); });

    bus.emit("deep-link", "\"a\"");
    bus.emit("deep-link", nlohmann::json::array({"murnavel://x"}));
    bus.emit_to("dictation-pill", "dictation-navigate", {{"target", "settings"}});
    bus.unlisten(id);
    bus.emit("deep-link", nullptr);
    bus.remove_window(pill.get());
    bus.emit("recording-state-reset", nlohmann::json::object());

    EXPECT_EQ(heard, (std::vector<std::string>{"\"\\\"a\\\"\"", "once", "[\"murnavel://x\"]"}));
    EXPECT_EQ(main->got.size(), 4u);
    EXPECT_EQ(main->got.back(), "recording-state-reset={}");
    EXPECT_EQ(pill->got, (std::vector<std::string>{
                             "deep-link=\"\\\"a\\\"\"", "deep-link=[\"murnavel://x\"]",
                             "dictation-navigate={\"target\":\"settings\"}", "deep-link=null"}));
}

TEST(EventBus, PayloadKeysReachWindowsAndListenersInTheOrderWritten) {
    ipc::EventBus bus;
    auto main = std::make_shared<RecordingSink>("main");
    bus.add_window(main);
    std::vector<std::string> heard;
    bus.listen("recording-stopped",
               [&](const ipc::Event& e) { heard.push_back(e.payload->dump()); });

    bus.emit("recording-stopped",
             {{"meeting_id", "m"}, {"message", "done"}, {"folder_path", nullptr}});
    bus.emit_to("main", "recording-stopped", nlohmann::ordered_json{{"zeta", 1}, {"alpha", 2}});

    const std::vector<std::string> written{
        R"({"meeting_id":"m","message":"done","folder_path":null})", R"({"zeta":1,"alpha":2})"};
    EXPECT_EQ(heard, written);
    EXPECT_EQ(main->got, (std::vector<std::string>{"recording-stopped=" + written[0],
                                                   "recording-stopped=" + written[1]}));
}

// A window being removed while an emission is delivering to it: remove_window returns only once
// that delivery is over and the bus holds the window no more, so its owner may then end it.
TEST(EventBus, RemoveWindowWaitsForADeliveryInFlight) {
    struct BlockingSink : ipc::WindowSink {
        std::string_view label() const override { return "main"; }
        void deliver(const ipc::Event&) override {
            entered.set_value();
            release.get_future().wait();
        }
        std::promise<void> entered, release;
    };
    ipc::EventBus bus;
    auto sink = std::make_shared<BlockingSink>();
    bus.add_window(sink);
    auto entered = sink->entered.get_future();
    std::thread emitter([&] { bus.emit("tick", nlohmann::ordered_json::object()); });
    entered.wait();

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        bus.remove_window(sink.get());
        removed = true;
    });
    // Still delivering: the removal must not have returned (checked while it certainly waits).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed);
    sink->release.set_value();
    remover.join();
    emitter.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(sink.use_count(), 1);  // no copy of the bus's is left
}
