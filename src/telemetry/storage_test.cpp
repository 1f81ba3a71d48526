#include "telemetry/storage.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

using namespace std::chrono;

const UtcTime kNow = sys_days{2026y / 6 / 1} + 12h;

class QueueFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern = (std::filesystem::temp_directory_path() / "telemetry-queue-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir / "nested" / "telemetry-queue.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    TelemetryStorage open() {
        return TelemetryStorage(path, [this] { return now; });
    }
    TelemetryEvent event_at(UtcTime time, bool synced = false,
                            TelemetrySeverity severity = TelemetrySeverity::Error) {
        auto event = TelemetryEvent::make(TelemetryEventType::GenericError, severity,
                                          "e" + std::to_string(counter++));
        event.timestamp = time;
        event.synced = synced;
        return event;
    }
    void write_events(const std::vector<TelemetryEvent>& events) {
        nlohmann::ordered_json file;
        file["events"] = nlohmann::ordered_json::array();
        for (const auto& e : events) file["events"].push_back(to_json(e));
        write_text(file.dump(2));
    }
    void write_text(const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::string file_text() const {
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::vector<std::string> messages(const TelemetryStorage& storage) const {
        std::vector<std::string> out;
        for (const auto& e : storage.events()) out.push_back(e.message);
        return out;
    }

    std::filesystem::path dir, path;
    UtcTime now = kNow;
    int counter = 0;
};

TEST_F(QueueFile, EnqueueWritesAFileTheNextStartReadsBack) {
    auto storage = open();
    EXPECT_TRUE(storage.events().empty());
    EXPECT_FALSE(std::filesystem::exists(path));  // a missing file is not written at load
    storage.enqueue(event_at(kNow));
    storage.enqueue(event_at(kNow + 1ms));
    auto file = nlohmann::json::parse(file_text());
    EXPECT_EQ(file["events"].size(), 2u);
    EXPECT_TRUE(file["last_modified"].get<std::string>().ends_with("+00:00"));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    EXPECT_EQ(open().events(), storage.events());
}

TEST_F(QueueFile, FullQueueDropsOldestOnePerEvent) {
    std::vector<TelemetryEvent> events;
    for (std::size_t i = 0; i < kMaxQueuedEvents; ++i) events.push_back(event_at(kNow));
    write_events(events);
    auto storage = open();
    ASSERT_EQ(storage.events().size(), kMaxQueuedEvents);
    storage.enqueue(event_at(kNow));
    ASSERT_EQ(storage.events().size(), kMaxQueuedEvents);
    EXPECT_EQ(storage.events().front().message, "e1");
    EXPECT_EQ(storage.events().back().message, "e1000");
    EXPECT_EQ(open().events().size(), kMaxQueuedEvents);
}

TEST_F(QueueFile, UnreadableFilesStartEmptyAndAreReplacedByTheNextWrite) {
    auto good = to_json(event_at(kNow));
    auto bad_type = good;
    bad_type["event_type"] = "no_such_event";
    const std::string cases[] = {
        nlohmann::json{{"events", {good, bad_type}}}.dump(),
        R"({"last_modified":null})",
        R"({"events":[]} trailing)",
        R"({"events":[], "events":[]})",
        "[]",
        "",
    };
    for (const auto& text : cases) {
        write_text(text);
        auto storage = open();
        EXPECT_TRUE(storage.events().empty()) << text;
        EXPECT_EQ(file_text(), text);  // kept until the next write
        storage.enqueue(event_at(kNow));
        EXPECT_EQ(open().events().size(), 1u) << text;
    }
    write_text(nlohmann::json{{"events", {good}}, {"other", 1}}.dump());
    EXPECT_EQ(open().events().size(), 1u);
}

TEST_F(QueueFile, LoadDropsEventsThirtyDaysOldOrOlder) {
    write_events({event_at(kNow - kLoadAgeLimit), event_at(kNow - kLoadAgeLimit + 1s),
                  event_at(kNow - kLoadAgeLimit - 1ns, true)});
    auto storage = open();
    EXPECT_EQ(messages(storage), std::vector<std::string>{"e1"});
    EXPECT_EQ(open().events().size(), 1u);  // the prune was written

    auto before = file_text();
    EXPECT_EQ(open().events().size(), 1u);
    EXPECT_EQ(file_text(), before);  // nothing dropped: not rewritten
}

TEST_F(QueueFile, CleanupDropsOnlySentEventsSevenDaysOldOrOlder) {
    write_events({event_at(kNow - 8 * 24h, false), event_at(kNow - kSentAgeLimit - 1s, true),
                  event_at(kNow - kSentAgeLimit, true), event_at(kNow - kSentAgeLimit + 1s, true),
                  event_at(kNow, false)});
    auto storage = open();
    storage.cleanup_synced();
    EXPECT_EQ(messages(storage), (std::vector<std::string>{"e0", "e3", "e4"}));
    EXPECT_EQ(open().events().size(), 3u);
}

TEST_F(QueueFile, MarkSyncedAndStats) {
    auto storage = open();
    auto empty = storage.stats();
    EXPECT_EQ(to_json(empty).dump(),
              R"({"total":0,"synced":0,"unsynced":0,"errors":0,"oldest_event":null})");

    storage.enqueue(event_at(kNow, false, TelemetrySeverity::Info));
    storage.enqueue(event_at(kNow - 5s, false, TelemetrySeverity::Critical));
    storage.enqueue(event_at(kNow - 5s + 1ms, false, TelemetrySeverity::Warning));
    storage.mark_synced({storage.events()[1].id, "unknown"});
    EXPECT_EQ(storage.get_unsynced().size(), 2u);
    EXPECT_EQ(storage.get_unsynced()[0].message, "e0");
    auto stats = storage.stats();
    EXPECT_EQ(to_json(stats).dump(),
              R"({"total":3,"synced":1,"unsynced":2,"errors":1,"oldest_event":")" +
                  database::format_rfc3339_z(kNow - 5s) + R"("})");
    EXPECT_TRUE(open().events()[1].synced);

    storage.clear();
    EXPECT_TRUE(open().events().empty());
}

}  // namespace
}  // namespace telemetry
