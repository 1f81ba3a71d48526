#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "action_items/clock.h"
#include "action_items/commands.h"
#include "action_items/service.h"
#include "database/repositories/action_item.h"
#include "database/repositories/meeting.h"
#include "database/repositories/setting.h"
#include "net/test_http_server.h"
#include "runtime/runtime.h"
#include "summary/service_test_support.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"

// Tests only: the action-item commands over a temporary database, a fake chat peer on
// 127.0.0.1, the local engine with a scripted model, and a clock moved by hand.
namespace action_items::testing {

// A clock that stands still until advance(); sleepers wake when it has passed their end.
class FakeClock final : public Clock {
public:
    explicit FakeClock(database::UtcTime start) : m_now(start) {}
    database::UtcTime now_utc() override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    runtime::Task<void> sleep(std::chrono::milliseconds duration) override {
        const auto end = now_utc() + duration;
        {
            std::lock_guard lock(m_mutex);
            ++m_sleepers;
        }
        while (now_utc() < end) co_await runtime::sleep(std::chrono::milliseconds(2));
        std::lock_guard lock(m_mutex);
        --m_sleepers;
        ++m_wakes;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }
    void set(database::UtcTime at) {
        std::lock_guard lock(m_mutex);
        m_now = at;
    }
    int sleepers() {
        std::lock_guard lock(m_mutex);
        return m_sleepers;
    }
    int wakes() {
        std::lock_guard lock(m_mutex);
        return m_wakes;
    }

private:
    std::mutex m_mutex;
    database::UtcTime m_now;  // guarded by m_mutex
    int m_sleepers = 0;       // guarded by m_mutex
    int m_wakes = 0;          // guarded by m_mutex
};

// "2026-03-05 14:07:09" read as UTC.
inline database::UtcTime utc(const std::string& text) {
    return database::parse_utc_time(text).value();
}

// The machine's zone for one test.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
        : m_env(std::make_unique<testing_support::ScopedEnv>("TZ", zone)) {
        ::tzset();
    }
    // The old zone is back before the C library reads it again.
    ~ScopedZone() {
        m_env.reset();
        ::tzset();
    }

private:
    std::unique_ptr<testing_support::ScopedEnv> m_env;
};

inline std::string chat_reply(const std::string& content) {
    return summary::testing::openai_reply(content);
}

struct Bench {
    testing_support::TempDir dir;
    net::testing::TestHttpServer chat;
    testing_support::ScopedEnv openai{"MURNAVEL_OPENAI_URL", chat.base_url()};
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(dir.path() / "db");
    std::shared_ptr<summary::testing::MemoryKeys> keys =
        std::make_shared<summary::testing::MemoryKeys>();
    llm::Catalogue catalogue{llm::CatalogueSettings{"https://store.test"}};
    std::shared_ptr<summary::testing::ScriptedModel> model =
        std::make_shared<summary::testing::ScriptedModel>();
    std::unique_ptr<llm::TessaluneEngine> engine;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(utc("2026-03-05 12:00:00"));

    Bench() {
        local_ai::reset_for_tests();
        local_ai::set_cloud_route_active(false);
        std::filesystem::create_directories(dir.path() / "models");
        llm::EngineHooks hooks;
        hooks.gate = [](bool llm, std::string_view what) { return local_ai::require(llm, what); };
        hooks.build = [this](
                          const std::string&, const std::string&,
                          const std::filesystem::path&) -> Result<std::shared_ptr<llm::ChatModel>> {
            return std::shared_ptr<llm::ChatModel>(model);
        };
        hooks.now = [] { return uint64_t{1'000}; };
        hooks.models_dir = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "models");
        };
        engine = std::make_unique<llm::TessaluneEngine>(catalogue, hooks);
        std::ofstream(dir.path() / "models" / catalogue.ministral().filename) << "gguf";
        std::ofstream(dir.path() / "models" / catalogue.qwen().filename) << "gguf";
        harness.states.manage(std::static_pointer_cast<platform::CredentialStore>(keys));
        auto service = std::make_shared<ServiceHooks>();
        service->engine = engine.get();
        service->request_timeout = std::chrono::seconds(20);
        harness.states.manage(service);
        harness.states.manage(std::static_pointer_cast<Clock>(clock));
        commands::register_commands(harness.table);
        harness.record("action-items-extracted");
    }
    ~Bench() { local_ai::reset_for_tests(); }

    const database::Pool& pool() { return state->db_manager.pool(); }

    std::string meeting(bool is_private = false, const std::string& title = "Planning") {
        auto id = database::repositories::MeetingsRepository::create_meeting(
            pool(), title, std::nullopt, is_private);
        EXPECT_TRUE(id) << id.error();
        return *id;
    }
    void exec(const std::string& sql) {
        auto done = pool().acquire().value()->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // The summary model: a cloud provider through the fake peer, or the local engine.
    void use_model(const std::string& provider, const std::string& key = "sk-test") {
        auto saved = database::repositories::SettingsRepository::save_model_config(
            pool(), provider, "test-model", "large-v3", std::nullopt);
        ASSERT_TRUE(saved) << saved.error();
        if (provider != "tessalune" && !key.empty()) {
            auto stored = database::repositories::SettingsRepository::save_api_key(pool(), *keys,
                                                                                   provider, key);
            ASSERT_TRUE(stored) << stored.error();
        }
    }
    void reply(const std::string& content, int status = 200) {
        chat.set_route("/v1/chat/completions",
                       {status, "application/json", status == 200 ? chat_reply(content) : content});
    }
    testing_support::CommandReply call(const std::string& command,
                                       nlohmann::json args = nlohmann::json::object()) {
        return harness.call(command, std::move(args));
    }
    nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
        return reply.value;
    }
    std::vector<nlohmann::json> extracted() {
        std::vector<nlohmann::json> out;
        for (const auto& [name, payload] : harness.recorded()) {
            if (name == "action-items-extracted") out.push_back(payload);
        }
        return out;
    }
    // The extraction row as "status|error|raw_result|item_count", or "none".
    std::string extraction_row(const std::string& meeting_id) {
        auto row =
            database::repositories::ActionItemsRepository::get_extraction(pool(), meeting_id);
        EXPECT_TRUE(row) << row.error();
        if (!*row) return "none";
        const auto& r = **row;
        return r.status + "|" + r.error.value_or("NULL") + "|" + r.raw_result.value_or("NULL") +
               "|" + std::to_string(r.item_count);
    }
    // Item rows of a meeting as "text/priority/sort_order", by sort order.
    std::vector<std::string> items_of(const std::string& meeting_id) {
        auto connection = pool().acquire().value();
        auto statement = connection
                             ->prepare(
                                 "SELECT text, priority, sort_order FROM action_items WHERE "
                                 "meeting_id = ?1 ORDER BY sort_order, created_at")
                             .value();
        EXPECT_TRUE(statement.bind_all(meeting_id));
        auto rows = statement.fetch_all([](const database::Row& row) -> Result<std::string> {
            return TRY(row.get<std::string>("text")) + "/" + TRY(row.get<std::string>("priority")) +
                   "/" + std::to_string(TRY(row.get<int64_t>("sort_order")));
        });
        return rows.value();
    }
    void segments(const std::string& meeting_id,
                  const std::vector<std::pair<std::optional<std::string>, std::string>>& lines) {
        int n = 0;
        for (const auto& [speaker, text] : lines) {
            auto connection = pool().acquire().value();
            auto done = connection->execute(
                "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, speaker_id) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                meeting_id + "-" + std::to_string(n), meeting_id, text,
                "2026-03-05T10:00:0" + std::to_string(n) + "Z", speaker);
            ASSERT_TRUE(done) << done.error();
            ++n;
        }
    }
};

}  // namespace action_items::testing
