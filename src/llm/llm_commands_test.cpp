#include "llm/llm_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "database/repositories/meeting.h"
#include "llm/llm_engine_toggle.h"
#include "llm/loopback_server_test_support.h"
#include "local_ai/local_ai.h"
#include "preferences/language_preference.h"
#include "preferences/preferences_commands.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"

namespace llm {
namespace {

using namespace std::chrono_literals;
constexpr const char* kEvent = "tessalune-llm-download-progress";

// A stand-in model; its destructor can be held open to catch the slot's writer at work.
class StandInModel final : public ChatModel {
public:
    explicit StandInModel(std::function<void()> on_destroy) : m_on_destroy(std::move(on_destroy)) {}
    ~StandInModel() override {
        if (m_on_destroy) m_on_destroy();
    }
    Result<std::optional<std::string>> chat(std::span<const ml::gguf::ChatMessage>,
                                            const Options&) override {
        return std::optional<std::string>("ok");
    }

private:
    std::function<void()> m_on_destroy;
};

// The command rows on an engine with the real local-AI gate and stand-in models, whose files
// come from a loopback store.
struct LlmCommands : ::testing::Test {
    const std::string body = std::string(3000, 'm');
    testing_support::LoopbackServer server{{.body = body}};
    ::testing_support::TempDir dir;
    std::unique_ptr<Catalogue> catalogue;
    std::atomic<int> builds{0};
    std::function<void()> on_destroy;  // handed to each model built
    std::unique_ptr<TessaluneEngine> engine;
    ::testing_support::CommandHarness h;

    void SetUp() override {
        local_ai::reset_for_tests();
        catalogue = testing_support::small_catalogue(server.url(""), body.size());
        EngineHooks hooks;
        hooks.gate = [](bool llm, std::string_view what) { return local_ai::require(llm, what); };
        hooks.build = [this](const std::string&, const std::string&,
                             const std::filesystem::path&) -> Result<std::shared_ptr<ChatModel>> {
            ++builds;
            return std::shared_ptr<ChatModel>(std::make_shared<StandInModel>(on_destroy));
        };
        hooks.now = [] { return uint64_t{1000}; };
        hooks.models_dir = [this] { return std::optional(models()); };
        engine = std::make_unique<TessaluneEngine>(*catalogue, hooks);
        register_commands(h.table, *engine);
        h.open_database(dir.path());
        h.record(kEvent);
    }
    void TearDown() override { local_ai::reset_for_tests(); }

    std::filesystem::path models() const { return dir.path() / "models"; }
    // Puts a finished download of `spec` in place.
    void place(const GgufSpec& spec) {
        std::filesystem::create_directories(models());
        std::ofstream(models() / spec.filename, std::ios::binary) << body;
    }
    ::testing_support::CommandReply ensure_ready(const std::string& language,
                                                 nlohmann::json meeting_id = nullptr) {
        return h.call("tessalune_llm_ensure_ready_for_language",
                      {{"language", language}, {"meetingId", meeting_id}});
    }
    // The reply's JSON text as the interface receives it (the harness re-parses it).
    std::string raw_reply(const std::string& command, nlohmann::json args) {
        std::promise<ipc::Reply> reply;
        ipc::Call call;
        call.command = command;
        call.args = std::make_shared<const nlohmann::json>(std::move(args));
        call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
        EXPECT_TRUE(h.table.dispatch(std::move(call), h.app));
        return reply.get_future().get().json;
    }
};

TEST_F(LlmCommands, EnsureReadyAsksTheSetupGateAndLetsPrivateMeetingsThrough) {
    const auto& pool = h.app.state<database::AppState>()->db_manager.pool();
    using database::repositories::MeetingsRepository;
    const auto private_id = MeetingsRepository::create_meeting(pool, "1:1", std::nullopt, true);
    const auto public_id = MeetingsRepository::create_meeting(pool, "all", std::nullopt, false);
    ASSERT_TRUE(private_id && public_id);
    const std::string refused =
        "Local AI blocked: Tessalune LLM setup is off while the cloud route is active";
    struct Case {
        const char* name;
        nlohmann::json meeting_id;
        bool allowed;
    };
    const Case cases[] = {
        {"no meeting", nullptr, false},
        {"public meeting", *public_id, false},
        {"unknown meeting", "meeting-absent", false},
        {"private meeting", *private_id, true},  // the engine's own gate lets it through too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = ensure_ready("en", c.meeting_id);
        EXPECT_EQ(reply.ok, c.allowed) << reply.value;
        EXPECT_EQ(reply.value,
                  c.allowed ? nlohmann::json((models() / catalogue->ministral().filename).string())
                            : nlohmann::json(refused));
    }
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(h.call("tessalune_llm_status").value, true);
}

TEST_F(LlmCommands, DownloadProgressGoesToWindowsAsItsEvent) {
    local_ai::set_cloud_route_active(false);
    auto reply = ensure_ready("ja");
    ASSERT_TRUE(reply.ok) << reply.value;
    const auto events = h.recorded();
    ASSERT_GE(events.size(), 3u);
    for (const auto& [name, payload] : events) EXPECT_EQ(name, kEvent);
    auto progress = [](unsigned percent, uint64_t bytes, const char* status) {
        return nlohmann::json{{"model_id", "qwen2.5-3b"}, {"kind", "gguf"},
                              {"progress", percent},      {"downloaded_bytes", bytes},
                              {"total_bytes", 3000},      {"status", status},
                              {"error", nullptr}};
    };
    EXPECT_EQ(events.front().second, progress(0, 0, "downloading"));
    EXPECT_EQ(events[events.size() - 2].second, progress(100, 3000, "downloading"));
    EXPECT_EQ(events.back().second, progress(100, 3000, "complete"));
}

TEST_F(LlmCommands, ModelInfoKeepsItsKeyOrder) {
    place(catalogue->qwen());
    const nlohmann::ordered_json expected = {
        {"model_id", "qwen2.5-3b"},
        {"path", (models() / "Qwen2.5-3B-Instruct-Q4_K_M.gguf").string()},
        {"filename", "Qwen2.5-3B-Instruct-Q4_K_M.gguf"},
        {"hf_tokenizer_id", "Qwen/Qwen2.5-3B-Instruct"},
        {"exists", true}};
    EXPECT_EQ(raw_reply("tessalune_llm_model_info_for_language", {{"language", "ko-KR"}}),
              expected.dump());
}

TEST_F(LlmCommands, StatusIsFalseWhileAWriterHoldsTheSlot) {
    local_ai::set_cloud_route_active(false);
    place(catalogue->ministral());
    place(catalogue->qwen());
    EXPECT_EQ(h.call("tessalune_llm_status").value, false);

    // The swap to the Qwen model releases the Ministral one under the slot's write lock.
    std::promise<void> destroying, release;
    std::shared_future<void> released = release.get_future().share();
    on_destroy = [&destroying, released] {
        destroying.set_value();
        released.wait();
    };
    ASSERT_TRUE(runtime::block_on(engine->ensure_loaded_for_language("en")));
    on_destroy = nullptr;
    EXPECT_EQ(h.call("tessalune_llm_status").value, true);

    auto swap = std::async(std::launch::async, [this] {
        return runtime::block_on(engine->ensure_loaded_for_language("ja"));
    });
    destroying.get_future().wait();
    EXPECT_EQ(h.call("tessalune_llm_status").value, false);
    release.set_value();
    ASSERT_TRUE(swap.get());
    EXPECT_EQ(h.call("tessalune_llm_status").value, true);
}

TEST_F(LlmCommands, LanguageChangeSwapsTheLoadedModel) {
    local_ai::set_cloud_route_active(false);
    preferences::register_commands(h.table);
    register_language_swap(h.states, *engine);
    place(catalogue->ministral());
    ASSERT_TRUE(runtime::block_on(engine->ensure_loaded_for_language("en")));

    ASSERT_TRUE(h.call("set_language_preference", {{"language", "ja-JP"}}).ok);
    for (int i = 0; i < 300 && runtime::block_on(engine->current_spec()) != &catalogue->qwen(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runtime::block_on(engine->current_spec()), &catalogue->qwen());
    // The Qwen file came through the swap's download, with its progress events.
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(std::filesystem::file_size(models() / catalogue->qwen().filename), body.size());
    EXPECT_EQ(h.recorded().back().second["status"], "complete");
    preferences::set_language_preference_cache("en");
}

TEST_F(LlmCommands, CloudRouteOnUnloadsTheModel) {
    local_ai::set_cloud_route_active(false);
    register_cloud_unload(*engine);
    place(catalogue->ministral());
    ASSERT_TRUE(runtime::block_on(engine->ensure_loaded_for_language("en")));
    local_ai::set_cloud_route_active(true);
    for (int i = 0; i < 300 && runtime::block_on(engine->current_spec()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runtime::block_on(engine->current_spec()), nullptr);
}

}  // namespace
}  // namespace llm
