#include "llm/llm_engine_toggle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <mutex>

#include "database/manager.h"
#include "database/repositories/user_preferences.h"
#include "llm/loopback_server_test_support.h"
#include "runtime/runtime.h"
#include "testing/test_paths.h"

namespace llm {
namespace {

class NullModel final : public ChatModel {
public:
    Result<std::optional<std::string>> chat(std::span<const ml::gguf::ChatMessage>,
                                            const Options&) override {
        return std::optional<std::string>("ok");
    }
};

// A catalogue served by a loopback store, with the engine building stand-in models.
struct StoreSetup {
    // `file_size`: entries for files of that size; empty: the real catalogue's sizes.
    explicit StoreSetup(testing_support::Answer answer,
                        std::optional<uint64_t> file_size = std::nullopt)
        : server(std::move(answer)) {
        catalogue = file_size ? testing_support::small_catalogue(server.url(""), *file_size)
                              : std::make_unique<Catalogue>(CatalogueSettings{server.url("")});
        EngineHooks hooks;
        hooks.gate = [](bool, std::string_view) -> Result<void> { return {}; };
        hooks.build = [this](
                          const std::string&, const std::string&,
                          const std::filesystem::path& path) -> Result<std::shared_ptr<ChatModel>> {
            ++builds;
            loaded_from = path;
            return std::shared_ptr<ChatModel>(std::make_shared<NullModel>());
        };
        hooks.now = [] { return uint64_t{1000}; };
        hooks.models_dir = [this] { return std::optional(dir.path()); };
        engine = std::make_unique<TessaluneEngine>(*catalogue, hooks);
    }
    Result<std::string> ready(const std::string& language) {
        ProgressSink sink = [this](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            statuses.push_back(p.status);
        };
        return runtime::block_on(ensure_ready_for_language(*engine, language, dir.path(), sink));
    }

    testing_support::LoopbackServer server;
    ::testing_support::TempDir dir;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<TessaluneEngine> engine;
    std::atomic<int> builds{0};
    std::filesystem::path loaded_from;
    std::mutex mutex;
    std::vector<std::string> statuses;
};

TEST(EnsureReady, DownloadsOnceThenLoads) {
    // The catalogue sizes are the real files' (2 GB): a sparse file of the right size stands
    // in for a finished download, then one of another size for a stale one.
    StoreSetup s({.body = "small body"});
    const auto path = s.dir.path() / s.catalogue->qwen().filename;
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(s.catalogue->qwen().size_bytes - 1));
        out.put('\0');
    }
    auto ready = s.ready("ja");
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, path.string());
    EXPECT_EQ(s.server.requests(), 0);  // the right size is used as it is, without hashing
    EXPECT_EQ(s.loaded_from, path);
    EXPECT_TRUE(s.statuses.empty());

    // Another size: downloaded again; the short answer fails the size check and the old file stays.
    std::filesystem::resize_file(path, 10);
    auto again = s.ready("ja");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Size mismatch for " + s.catalogue->qwen().url +
                                 ": expected 2104932768 bytes, got 10");
    EXPECT_EQ(s.server.requests(), 1);
    EXPECT_EQ(std::filesystem::file_size(path), 10u);
    EXPECT_EQ(s.statuses.front(), "downloading");
    EXPECT_EQ(s.statuses.back(), "error");
    EXPECT_EQ(s.builds, 1);  // the loaded model is untouched by the failed download
}

TEST(EnsureReady, ConcurrentCallsForOneEntryDownloadOnce) {
    const std::string body(4096, 'q');
    // The answer waits, so that the second call arrives while the first downloads.
    StoreSetup s({.body = body, .delay = std::chrono::milliseconds(200)}, body.size());
    auto first = std::async(std::launch::async, [&] { return s.ready("ja"); });
    auto second = std::async(std::launch::async, [&] { return s.ready("zh-CN"); });
    const auto a = first.get(), b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    const auto path = s.dir.path() / s.catalogue->qwen().filename;
    EXPECT_EQ(*a, path.string());
    EXPECT_EQ(*b, path.string());
    EXPECT_EQ(s.server.requests(), 1);
    EXPECT_EQ(s.builds, 1);
    EXPECT_EQ(std::filesystem::file_size(path), body.size());
}

TEST(EnsureReady, FailuresAndModelInfo) {
    StoreSetup s({.status = 404});
    auto missing = s.ready("en");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Download failed with HTTP 404 Not Found for " + s.catalogue->ministral().url);
    EXPECT_FALSE(std::filesystem::exists(s.dir.path() /
                                         (s.catalogue->ministral().filename + ".downloading")));

    // A symlink loop at the model path is an answer, not an exception out of the task.
    const auto looped = s.dir.path() / s.catalogue->ministral().filename;
    std::filesystem::create_symlink(looped, looped);
    auto loop = s.ready("en");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().rfind("Failed to check " + looped.string() + ": ", 0), 0u)
        << loop.error();
    std::filesystem::remove(looped);

    auto no_dir = runtime::block_on(
        ensure_ready_for_language(*s.engine, "en", std::nullopt, [](const DownloadProgress&) {}));
    EXPECT_EQ(no_dir.error(), "Could not determine models directory");

    auto info = model_info_for_language(*s.catalogue, "zh-Hant", s.dir.path());
    ASSERT_TRUE(info);
    EXPECT_EQ(to_json(*info).dump(),
              nlohmann::ordered_json(
                  {{"model_id", "qwen2.5-3b"},
                   {"path", (s.dir.path() / "Qwen2.5-3B-Instruct-Q4_K_M.gguf").string()},
                   {"filename", "Qwen2.5-3B-Instruct-Q4_K_M.gguf"},
                   {"hf_tokenizer_id", "Qwen/Qwen2.5-3B-Instruct"},
                   {"exists", false}})
                  .dump());
    EXPECT_EQ(model_info_for_language(*s.catalogue, "en", std::nullopt).error(),
              "Could not determine data directory");
}

TEST(EnsureReady, LoadFailureIsReportedAsSuch) {
    StoreSetup s({});
    const auto path = s.dir.path() / s.catalogue->ministral().filename;
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(s.catalogue->ministral().size_bytes - 1));
        out.put('\0');
    }
    EngineHooks hooks;
    hooks.gate = [](bool, std::string_view) -> Result<void> { return {}; };
    hooks.build = [](const std::string&, const std::string&,
                     const std::filesystem::path&) -> Result<std::shared_ptr<ChatModel>> {
        return error("read gguf: not a GGUF file (bad magic)");
    };
    hooks.now = [] { return uint64_t{0}; };
    hooks.models_dir = [&] { return std::optional(s.dir.path()); };
    TessaluneEngine engine(*s.catalogue, hooks);
    auto ready = runtime::block_on(
        ensure_ready_for_language(engine, "en", s.dir.path(), [](const DownloadProgress&) {}));
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(),
              "Tessalune engine load failed: Tessalune LLM model build failed: read gguf: not a "
              "GGUF file (bad magic)");
}

TEST(LlmEnginePreference, OnlyTessaluneIsStored) {
    ::testing_support::TempDir dir;
    auto db = database::DatabaseManager::open((dir.path() / "db.sqlite").string(),
                                              (dir.path() / "legacy.sqlite").string());
    ASSERT_TRUE(db) << db.error();
    const auto& pool = db->pool();
    ASSERT_TRUE(set_llm_engine(pool, "ollama"));
    EXPECT_EQ(*database::repositories::UserPreferencesRepository::get(pool, "llm_engine"),
              std::optional<std::string>("tessalune"));
    for (const char* bad : {"Tessalune", "openai"}) {
        auto refused = set_llm_engine(pool, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  fmt::format("Invalid LLM engine: '{}'. Must be one of: tessalune", bad));
    }
    ASSERT_TRUE(database::repositories::UserPreferencesRepository::set(pool, "llm_engine",
                                                                       "something-else"));
    EXPECT_EQ(get_llm_engine(pool), "tessalune");
}

}  // namespace
}  // namespace llm
