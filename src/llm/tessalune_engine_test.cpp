#include "llm/tessalune_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "runtime/runtime.h"
#include "testing/test_paths.h"

namespace llm {
namespace {

using namespace std::chrono_literals;

// A model that answers a fixed text; a chat can be held open until the test lets it finish.
class FakeModel final : public ChatModel {
public:
    // `failure`, when not empty at chat time, is the engine error the chat answers.
    FakeModel(std::string reply, const std::string* failure)
        : m_reply(std::move(reply)), m_failure(failure) {}
    Result<std::optional<std::string>> chat(std::span<const ml::gguf::ChatMessage> messages,
                                            const Options& options) override {
        if (!m_failure->empty()) return error(*m_failure);
        last_options = options;
        last_roles = messages[0].role + "," + messages[1].role;
        if (!announced.exchange(true)) started.set_value();
        if (hold) release.wait();
        return std::optional<std::string>(m_reply);
    }
    bool hold = false;
    std::promise<void> started;
    std::atomic<bool> announced{false};
    std::shared_future<void> release;
    Options last_options;
    std::string last_roles;

private:
    std::string m_reply;
    const std::string* m_failure;
};

struct Fixture {
    ::testing_support::TempDir dir;
    Catalogue catalogue{CatalogueSettings{"https://store.test"}};
    std::atomic<int> builds{0};
    std::atomic<uint64_t> clock{1'000'000};
    std::string reply = "  the reply \n";
    std::string gate_error;
    std::string build_error;  // when not empty, builds fail with it
    std::string chat_error;   // when not empty, chats fail with it
    bool models_dir_known = true;
    std::atomic<int> clock_reads{0};
    std::function<void(FakeModel&)> configure = [](FakeModel&) {};
    std::vector<std::weak_ptr<ChatModel>> built;
    std::mutex built_mutex;
    std::unique_ptr<TessaluneEngine> engine;

    explicit Fixture(std::chrono::steady_clock::duration watch_interval = 60s) {
        EngineHooks hooks;
        hooks.gate = [this](bool llm, std::string_view what) -> Result<void> {
            EXPECT_TRUE(llm);
            EXPECT_EQ(what, "Tessalune LLM");
            if (!gate_error.empty()) return error(gate_error);
            return {};
        };
        hooks.build = [this](const std::string& model_id, const std::string& file_name,
                             const std::filesystem::path&) -> Result<std::shared_ptr<ChatModel>> {
            ++builds;
            EXPECT_EQ(model_id, dir.path().string());
            std::this_thread::sleep_for(20ms);  // long enough for a second load to queue up
            if (!build_error.empty()) return error(build_error);
            auto model = std::make_shared<FakeModel>(reply, &chat_error);
            configure(*model);
            std::lock_guard lock(built_mutex);
            built.push_back(model);
            return std::shared_ptr<ChatModel>(model);
        };
        hooks.now = [this] {
            ++clock_reads;
            return clock.load();
        };
        hooks.models_dir = [this]() -> std::optional<std::filesystem::path> {
            if (!models_dir_known) return std::nullopt;
            return dir.path();
        };
        hooks.watch_interval = watch_interval;
        engine = std::make_unique<TessaluneEngine>(catalogue, hooks);
        std::ofstream(dir.path() / catalogue.ministral().filename) << "gguf";
        std::ofstream(dir.path() / catalogue.qwen().filename) << "gguf";
    }
};

TEST(TessaluneEngine, ConcurrentLoadsOfOneEntryBuildOnce) {
    Fixture f;
    auto both = [&]() -> runtime::Task<std::pair<bool, bool>> {
        auto [tx, rx] = std::pair{std::make_shared<std::promise<bool>>(), 0};
        auto other = tx->get_future();
        runtime::spawn(
            [](TessaluneEngine& e, std::shared_ptr<std::promise<bool>> p) -> runtime::Task<void> {
                auto r = co_await e.ensure_loaded_for_language("en");
                p->set_value(r.has_value());
            }(*f.engine, tx));
        auto mine = co_await f.engine->ensure_loaded_for_language("fr-FR");
        co_return std::pair{mine.has_value(), other.get()};
    };
    auto [a, b] = runtime::block_on(both());
    EXPECT_TRUE(a && b);
    EXPECT_EQ(f.builds, 1);
    EXPECT_EQ(runtime::block_on(f.engine->current_spec()), &f.catalogue.ministral());
    EXPECT_TRUE(f.engine->is_loaded_now());
}

TEST(TessaluneEngine, SwapWhileAChatRunsKeepsTheOldModelAlive) {
    Fixture f;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.configure = [&](FakeModel& m) {
        m.hold = f.builds == 1;  // only the first model's chat is held open
        m.release = released;
    };
    std::future<Result<std::string>> chat = std::async(std::launch::async, [&] {
        return runtime::block_on(
            f.engine->chat_with_options("en", "sys", "user", std::nullopt, std::nullopt));
    });
    // Wait until the chat runs on the first model.
    while (true) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard lock(f.built_mutex);
        if (!f.built.empty()) break;
    }
    auto first = [&] {
        std::lock_guard lock(f.built_mutex);
        return f.built[0];
    }();
    static_cast<FakeModel*>(first.lock().get())->started.get_future().wait();
    auto swapped = runtime::block_on(f.engine->ensure_loaded_for_language("ja"));
    if (!swapped) release.set_value();
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(runtime::block_on(f.engine->current_spec()), &f.catalogue.qwen());
    EXPECT_FALSE(first.expired());  // the running chat holds it
    release.set_value();
    auto reply = chat.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "the reply");
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(f.builds, 2);
}

TEST(TessaluneEngine, IdleUnloadAt900SecondsNeverUnderARunningChat) {
    Fixture f;
    ASSERT_TRUE(runtime::block_on(f.engine->ensure_loaded_for_language("en")));
    const uint64_t loaded_at = f.clock;
    f.clock = loaded_at + 899;
    runtime::block_on(f.engine->idle_check());
    EXPECT_TRUE(f.engine->is_loaded_now());
    f.clock = loaded_at + 900;
    runtime::block_on(f.engine->idle_check());
    EXPECT_FALSE(f.engine->is_loaded_now());

    // A chat that outlasts the idle limit is never unloaded under it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.configure = [&](FakeModel& m) {
        m.hold = true;
        m.release = released;
    };
    std::future<Result<std::string>> chat = std::async(std::launch::async, [&] {
        return runtime::block_on(f.engine->chat_with_options("en", "s", "u", 0.2, 64u));
    });
    // Wait until the chat runs on the reloaded model.
    while (true) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard lock(f.built_mutex);
        if (f.built.size() >= 2) break;
    }
    auto reloaded = [&] {
        std::lock_guard lock(f.built_mutex);
        return f.built[1];
    }();
    static_cast<FakeModel*>(reloaded.lock().get())->started.get_future().wait();
    f.clock = f.clock + 5000;
    runtime::block_on(f.engine->idle_check());
    EXPECT_TRUE(f.engine->is_loaded_now());
    release.set_value();
    ASSERT_TRUE(chat.get());
    f.clock = f.clock + 901;
    runtime::block_on(f.engine->idle_check());
    EXPECT_FALSE(f.engine->is_loaded_now());
}

TEST(TessaluneEngine, ChatSettingsAndReplies) {
    Fixture f;
    auto reply =
        runtime::block_on(f.engine->chat_with_options("en", "s", "u", std::nullopt, std::nullopt));
    ASSERT_TRUE(reply);
    auto model = std::static_pointer_cast<FakeModel>(f.built[0].lock());
    EXPECT_EQ(model->last_options.max_tokens, 2048u);
    EXPECT_EQ(model->last_options.temperature, std::nullopt);
    EXPECT_EQ(model->last_options.top_k, 1);
    EXPECT_EQ(model->last_roles, "system,user");
    runtime::block_on(f.engine->unload());
    runtime::block_on(f.engine->unload());  // an empty slot stays empty

    Fixture blank;
    blank.reply = " \n\n\t ";
    auto empty = runtime::block_on(blank.engine->chat_with_options("ko", "s", "u", 0.5, 10u));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Tessalune LLM returned empty response");
}

TEST(TessaluneEngine, LoadFailures) {
    Fixture f;
    std::filesystem::remove(f.dir.path() / f.catalogue.qwen().filename);
    auto missing = runtime::block_on(f.engine->ensure_loaded_for_language("ja-JP"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Tessalune gguf for language 'ja-JP' not on disk: " +
                                   (f.dir.path() / f.catalogue.qwen().filename).string() +
                                   " (download required)");
    EXPECT_EQ(f.builds, 0);

    f.gate_error = "Local AI blocked: cloud route active";
    ASSERT_TRUE(runtime::block_on(f.engine->ensure_loaded_for_language("en")).error() ==
                f.gate_error);
    auto chat =
        runtime::block_on(f.engine->chat_with_options("en", "s", "u", std::nullopt, std::nullopt));
    EXPECT_EQ(chat.error(), f.gate_error);
}

TEST(TessaluneEngine, FailuresLeaveTheLoadedModelInTheSlot) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> fault;  // applied once the Ministral model is loaded
        const char* language;
        bool chat;  // a chat for `language`; else a load
        std::string error;
        int builds;
    };
    const Case cases[] = {
        {"build of the other entry",
         [](Fixture& f) { f.build_error = "read gguf: not a GGUF file (bad magic)"; }, "ja", false,
         "Tessalune LLM model build failed: read gguf: not a GGUF file (bad magic)", 2},
        {"no models directory", [](Fixture& f) { f.models_dir_known = false; }, "zh-Hant", false,
         "could not determine models directory for language 'zh-Hant'", 1},
        {"generation", [](Fixture& f) { f.chat_error = "prompt exceeds the context"; }, "en", true,
         "Tessalune LLM generation failed: prompt exceeds the context", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(runtime::block_on(f.engine->ensure_loaded_for_language("en")));
        c.fault(f);
        std::string failure;
        if (c.chat) {
            auto reply = runtime::block_on(
                f.engine->chat_with_options(c.language, "s", "u", std::nullopt, std::nullopt));
            ASSERT_FALSE(reply);
            failure = reply.error();
        } else {
            auto loaded = runtime::block_on(f.engine->ensure_loaded_for_language(c.language));
            ASSERT_FALSE(loaded);
            failure = loaded.error();
        }
        EXPECT_EQ(failure, c.error);
        EXPECT_EQ(f.builds, c.builds);
        EXPECT_EQ(runtime::block_on(f.engine->current_spec()), &f.catalogue.ministral());
        EXPECT_FALSE(f.built[0].expired());
        // The model stays usable once the fault is gone.
        f.chat_error.clear();
        EXPECT_TRUE(
            runtime::block_on(f.engine->chat_with_options("en", "s", "u", std::nullopt, 8u)));
    }
}

// The idle watcher used to keep its engine's address for ever and read the engine's clock
// after the engine was destroyed.
TEST(TessaluneEngine, IdleWatcherUnloadsAndStopsWithItsEngine) {
    Fixture f(5ms);
    ASSERT_TRUE(runtime::block_on(f.engine->ensure_loaded_for_language("en")));
    f.clock = f.clock + 900;
    for (int i = 0; i < 400 && f.engine->is_loaded_now(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(f.engine->is_loaded_now());  // the watcher's tick unloaded it

    f.engine.reset();
    std::this_thread::sleep_for(30ms);  // a tick under way when the engine went may finish
    const int reads = f.clock_reads;
    std::this_thread::sleep_for(100ms);  // twenty intervals
    EXPECT_EQ(f.clock_reads, reads);
}

}  // namespace
}  // namespace llm
