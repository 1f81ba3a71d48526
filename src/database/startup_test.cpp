#include "database/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "database/database_commands.h"
#include "database/repositories/setting.h"
#include "database/testing/test_db.h"
#include "ipc/app_handle.h"
#include "ipc/command_table.h"
#include "ipc/events.h"
#include "paths/paths.h"

namespace database {
namespace {

namespace fs = std::filesystem;
using database::testing::MemoryCredentialStore;
using database::testing::TestDatabase;

// An application with its data folder under a temporary XDG_DATA_HOME.
struct App {
    testing_support::TempDir root;
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app{events, states};
    App() { setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1); }
    fs::path data_dir() { return paths::resolve(paths::BaseDirectory::AppData).value(); }
    int64_t count(const std::string& sql) {
        auto state = app.state<AppState>();
        auto connection = state->db_manager.pool().acquire().value();
        auto statement = connection->prepare(sql).value();
        return statement.fetch_one([](const Row& r) { return r.get<int64_t>("n"); }).value();
    }
};

TEST(Startup, FirstLaunchCreatesDatabaseWritesDefaultsAndAnnounces) {
    App app;
    std::mutex mutex;
    std::condition_variable announced;
    int notices = 0;
    app.events.listen("first-launch-detected", [&](const ipc::Event&) {
        std::lock_guard lock(mutex);
        ++notices;
        announced.notify_all();
    });
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(initialize_database_on_startup(app.app).has_value());
    EXPECT_TRUE(fs::exists(app.data_dir() / "meeting_minutes.sqlite"));
    ASSERT_NE(app.app.state<AppState>(), nullptr);
    EXPECT_EQ(app.count("SELECT count(*) AS n FROM _migration_ledger"), 42);
    EXPECT_EQ(app.count("SELECT count(*) AS n FROM transcript_settings WHERE provider = "
                        "'parakeet' AND model = 'parakeet-tdt-0.6b-v3-int8'"),
              1);
    EXPECT_EQ(app.count("SELECT count(*) AS n FROM settings WHERE provider = 'tessalune' AND "
                        "model = 'Ministral-3-Instruct-Q4_K_M.gguf' AND whisperModel = "
                        "'large-v3' AND ollamaEndpoint IS NULL"),
              1);
    EXPECT_EQ(app.count("SELECT count(*) AS n FROM templates WHERE is_builtin = 1"), 6);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            announced.wait_for(lock, std::chrono::seconds(5), [&] { return notices == 1; }));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

    // The next launch is an ordinary one: nothing migrates, no defaults, no notice.
    App second;
    setenv("XDG_DATA_HOME", (app.root.path() / "data").c_str(), 1);
    {
        auto state = app.app.state<AppState>();
        auto connection = state->db_manager.pool().acquire().value();
        ASSERT_TRUE(connection->execute_batch("UPDATE settings SET provider = 'groq'").has_value());
    }
    ASSERT_TRUE(initialize_database_on_startup(second.app).has_value());
    EXPECT_EQ(second.count("SELECT count(*) AS n FROM settings WHERE provider = 'groq'"), 1);
    EXPECT_EQ(second.count("SELECT count(*) AS n FROM _migration_ledger"), 42);
}

TEST(Startup, UnopenableDatabaseStopsStartUp) {
    App app;
    fs::create_directories(app.data_dir());
    std::ofstream(app.data_dir() / "meeting_minutes.sqlite") << std::string(4096, 'x');
    auto result = initialize_database_on_startup(app.app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("Failed to initialize database manager: ", 0), 0u)
        << result.error();
    EXPECT_EQ(app.app.state<AppState>(), nullptr);
}

TEST(Startup, RepairsAddMissingColumnsOnlyByExactName) {
    TestDatabase db;
    // An older file: meetings without tags, transcripts with a differently cased column.
    db.exec(
        "ALTER TABLE meetings DROP COLUMN tags;"
        "ALTER TABLE transcripts DROP COLUMN speaker_id;"
        "ALTER TABLE transcripts ADD COLUMN Speaker_Id TEXT;");
    db.add_meeting("m");
    ASSERT_TRUE(ensure_tags_column_exists(db.pool()).has_value());
    EXPECT_EQ(db.text("SELECT tags AS v FROM meetings"), "[]");
    auto clash = ensure_speaker_id_column_exists(db.pool());
    ASSERT_FALSE(clash.has_value());
    EXPECT_EQ(clash.error(),
              "Failed to add speaker_id column: error returned from database: "
              "duplicate column name: speaker_id");
    ASSERT_TRUE(ensure_speaker_names_column_exists(db.pool()).has_value());
    ASSERT_TRUE(ensure_word_timestamps_column_exists(db.pool()).has_value());
}

TEST(Startup, BuiltinTemplatesAllSeedAndBrokenOnesAreLeftOut) {
    TestDatabase db;
    ASSERT_EQ(builtin_templates().size(), 6u);
    EXPECT_EQ(builtin_templates()[5].id, "psychatric_session");
    EXPECT_EQ(builtin_templates()[5].json.substr(0, 2), " {");
    ASSERT_TRUE(seed_templates_if_needed(db.pool()).has_value());
    EXPECT_EQ(db.text("SELECT name AS v FROM templates WHERE id = 'standard_meeting'"),
              "Standard Meeting Notes");
    EXPECT_EQ(db.text("SELECT content AS v FROM templates WHERE id = 'psychatric_session'").value(),
              std::string(builtin_templates()[5].json));
    const BuiltinTemplate broken[] = {
        {"no_sections", R"({"name": "n", "description": "d"})"},
        {"bad", "{"},
        {"ok", R"({"name": "n", "description": "d", "sections": []})"}};
    TestDatabase other;
    ASSERT_TRUE(seed_templates_if_needed(other.pool(), broken).has_value());
    EXPECT_EQ(other.count("SELECT count(*) AS n FROM templates"), 1);
}

TEST(DatabaseCommands, DirectoryAndFirstLaunch) {
    App app;
    EXPECT_TRUE(commands::check_first_launch().value());
    EXPECT_EQ(commands::get_database_directory().value(), app.data_dir().string());
    ASSERT_TRUE(initialize_database_on_startup(app.app).has_value());
    EXPECT_FALSE(commands::check_first_launch().value());

    fs::path opened;
    DatabaseCommandHooks hooks;
    hooks.open_folder = [&](const fs::path& dir) -> Result<void> {
        opened = dir;
        return {};
    };
    ASSERT_TRUE(commands::open_database_folder(hooks).has_value());
    EXPECT_EQ(opened, app.data_dir());
    hooks.open_folder = [](const fs::path&) -> Result<void> {
        return error(std::string("no opener"));
    };
    EXPECT_EQ(commands::open_database_folder(hooks).error(), "Failed to open folder: no opener");
    EXPECT_EQ(commands::select_legacy_database_path({}), std::nullopt);
    hooks.pick_file = [](std::string_view name, std::string_view extension) {
        return std::optional<std::string>(std::string(name) + "." + std::string(extension));
    };
    EXPECT_EQ(commands::select_legacy_database_path(hooks), "Database Files.db");
}

TEST(DatabaseCommands, FreshInitialisationResetsModelsAndKeepsKeys) {
    App app;
    ASSERT_TRUE(initialize_database_on_startup(app.app).has_value());
    auto pool = app.app.state<AppState>()->db_manager.pool();
    {
        auto connection = pool.acquire().value();
        ASSERT_TRUE(connection
                        ->execute_batch("UPDATE settings SET provider = 'groq', model = 'x', "
                                        "whisperModel = 'y', ollamaEndpoint = 'http://e', "
                                        "groqApiKey = 'legacy';"
                                        "UPDATE transcript_settings SET provider = 'deepgram'")
                        .has_value());
    }
    int initialised = 0;
    app.events.listen("database-initialized", [&](const ipc::Event&) { ++initialised; });
    ASSERT_TRUE(commands::initialize_fresh_database(app.app, {}).has_value());
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(app.count("SELECT count(*) AS n FROM settings WHERE provider = 'tessalune' AND "
                        "whisperModel = 'large-v3' AND ollamaEndpoint IS NULL AND groqApiKey = "
                        "'legacy'"),
              1);
    EXPECT_EQ(
        app.count("SELECT count(*) AS n FROM transcript_settings WHERE provider = 'parakeet'"), 1);
}

TEST(DatabaseCommands, ImportFailsCleanlyAndDetectFindsLegacyFiles) {
    App app;
    auto missing = commands::import_and_initialize_database(
        app.app, (app.root.path() / "absent.db").string(), {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(
        missing.error().rfind("Failed to import database: error communicating with database: ", 0),
        0u)
        << missing.error();
    EXPECT_FALSE(fs::exists(app.data_dir() / "meeting_minutes.db"));

    fs::path chosen = app.root.path() / "pick" / "meeting_minutes.db";
    fs::create_directories(chosen.parent_path() / "backend");
    ASSERT_TRUE(Connection::create_file(chosen.string()).has_value());
    ASSERT_TRUE(
        Connection::create_file((chosen.parent_path() / "backend" / "meeting_minutes.db").string())
            .has_value());
    std::ofstream(app.root.path() / "pick" / "upper.DB") << "x";
    EXPECT_EQ(commands::detect_legacy_database(chosen.parent_path().string()), chosen.string());
    EXPECT_EQ(commands::detect_legacy_database(chosen.string()), chosen.string());
    EXPECT_EQ(commands::detect_legacy_database((chosen.parent_path() / "upper.DB").string()),
              std::nullopt);
    EXPECT_EQ(commands::detect_legacy_database((chosen.parent_path() / "backend").string()),
              (chosen.parent_path() / "backend" / "meeting_minutes.db").string());

    int initialised = 0;
    app.events.listen("database-initialized", [&](const ipc::Event&) { ++initialised; });
    ASSERT_TRUE(commands::import_and_initialize_database(app.app, chosen.string(), {}).has_value());
    EXPECT_EQ(initialised, 1);
    EXPECT_TRUE(fs::exists(app.data_dir() / "meeting_minutes.db"));
    EXPECT_TRUE(fs::exists(app.data_dir() / "meeting_minutes.sqlite"));
    EXPECT_EQ(app.count("SELECT count(*) AS n FROM _migration_ledger"), 42);
}

TEST(DatabaseCommands, HomebrewCheck) {
    testing_support::TempDir dir;
    std::ofstream(dir.path() / "empty.db");
    std::ofstream(dir.path() / "full.db") << "12345";
    EXPECT_EQ(commands::check_homebrew_database((dir.path() / "empty.db").string()), std::nullopt);
    EXPECT_EQ(commands::check_homebrew_database(dir.path().string()), std::nullopt);
    EXPECT_EQ(commands::check_homebrew_database((dir.path() / "none.db").string()), std::nullopt);
    auto found = commands::check_homebrew_database((dir.path() / "full.db").string());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(to_json(*found).dump(), R"({"exists":true,"size":5})");
}

}  // namespace
}  // namespace database

namespace database {
namespace {

ipc::Reply dispatch(const ipc::CommandTable& table, const ipc::AppHandle& app,
                    const std::string& command, nlohmann::json args) {
    std::promise<ipc::Reply> reply;
    ipc::Call call;
    call.command = command;
    call.args = std::make_shared<const nlohmann::json>(std::move(args));
    call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
    EXPECT_TRUE(table.dispatch(std::move(call), app)) << command;
    return reply.get_future().get();
}

TEST(DatabaseCommands, RowsAnswerThroughTheCommandTable) {
    App app;
    ipc::CommandTable table;
    register_commands(table);
    EXPECT_EQ(table.size(), 8u);
    auto directory = dispatch(table, app.app, "get_database_directory", nlohmann::json::object());
    EXPECT_TRUE(directory.ok);
    EXPECT_EQ(directory.json, nlohmann::json(app.data_dir().string()).dump());
    EXPECT_EQ(dispatch(table, app.app, "check_first_launch", nlohmann::json::object()).json,
              "true");
    EXPECT_EQ(
        dispatch(table, app.app, "detect_legacy_database", {{"selectedPath", "/nonexistent"}}).json,
        "null");
    auto initialised =
        dispatch(table, app.app, "initialize_fresh_database", nlohmann::json::object());
    EXPECT_TRUE(initialised.ok) << initialised.json;
    EXPECT_EQ(initialised.json, "null");
    EXPECT_NE(app.app.state<AppState>(), nullptr);
    EXPECT_EQ(dispatch(table, app.app, "check_first_launch", nlohmann::json::object()).json,
              "false");
    auto missing =
        dispatch(table, app.app, "import_and_initialize_database", nlohmann::json::object());
    EXPECT_FALSE(missing.ok);  // the argument is required
}

}  // namespace
}  // namespace database
