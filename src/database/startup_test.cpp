#include "database/startup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "database/database_commands.h"
#include "database/repositories/setting.h"
#include "database/testing/test_db.h"
#include "ipc/app_handle.h"
#include "ipc/command_table.h"
#include "ipc/events.h"
#include "paths/paths.h"
#include "shell/file_dialog.h"
#include "shell/shell.h"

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

// A legacy file with a few pages of rows, as an older version left it.
void write_legacy(const fs::path& path) {
    auto connection = Connection::create_file(path.string());
    ASSERT_TRUE(connection.has_value()) << connection.error();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = DELETE;"
                 "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                 "INSERT INTO meetings SELECT 'm' || i, printf('%.200c', 'x'), 'c', 'u' FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// What is at the legacy path, to see that start-up left it as it was.
std::string describe_path(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) return "folder";
    if (fs::is_fifo(status)) return "fifo";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Startup, ADamagedLegacyFileIsSkippedAndLeftWhereItIs) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;  // in the log line
    } cases[] = {
        {"truncated",
         [](const fs::path& path) {
             write_legacy(path);
             fs::resize_file(path, fs::file_size(path) / 2);
         },
         "database disk image is malformed"},
        {"corrupt pages behind a valid header",
         [](const fs::path& path) {
             write_legacy(path);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096 + 100);
             const std::string junk(3 * 4096, '\x5a');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         "malformed"},
        {"not a database",
         [](const fs::path& path) { std::ofstream(path) << std::string(8192, 'x'); },
         "file is not a database"},
        {"fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"folder", [](const fs::path& path) { fs::create_directories(path / "inside"); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        fs::create_directories(app.data_dir());
        const auto legacy = app.data_dir() / "meeting_minutes.db";
        c.make(legacy);
        const auto before = describe_path(legacy);

        ::testing::internal::CaptureStdout();
        auto started = initialize_database_on_startup(app.app);
        const auto log = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started.has_value()) << started.error();
        ASSERT_NE(app.app.state<AppState>(), nullptr);
        EXPECT_EQ(app.count("SELECT count(*) AS n FROM _migration_ledger"), 42);
        EXPECT_EQ(app.count("SELECT count(*) AS n FROM meetings"), 0);
        EXPECT_EQ(describe_path(legacy), before);
        EXPECT_NE(log.find("Legacy database " + legacy.string() + " skipped ("), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;

        // The next start opens the fresh database; the legacy file is not looked at again.
        App next;
        setenv("XDG_DATA_HOME", (app.root.path() / "data").c_str(), 1);
        EXPECT_TRUE(initialize_database_on_startup(next.app).has_value());
    }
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
    EXPECT_EQ(commands::select_legacy_database_path(app.app, {}), std::nullopt);
    hooks.pick_file = [](const ipc::AppHandle&, std::string_view name, std::string_view extension) {
        return std::optional<std::string>(std::string(name) + "." + std::string(extension));
    };
    EXPECT_EQ(commands::select_legacy_database_path(app.app, hooks), "Database Files.db");
}

// The resolver's cause was wrapped twice: "failed to get app data dir: failed to get app
// data dir: ...".
TEST(DatabaseCommands, UnresolvableDataDirectoryNamesItOnce) {
    App app;
    struct SavedVariable {
        const char* name;
        std::optional<std::string> value;
        explicit SavedVariable(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
            unsetenv(n);
        }
        ~SavedVariable() {
            if (value) setenv(name, value->c_str(), 1);
        }
    };
    SavedVariable home("HOME"), data("XDG_DATA_HOME");
    const std::string cause = "resolve Home: HOME is not set";
    const std::string configuration =
        "error with configuration: failed to get app data dir: " + cause;
    const struct {
        const char* command;
        std::function<std::string()> failure;
        std::string expected;
    } cases[] = {
        {"get_database_directory", [] { return commands::get_database_directory().error(); },
         "Failed to get app data dir: " + cause},
        {"open_database_folder", [] { return commands::open_database_folder({}).error(); },
         "Failed to get app data dir: " + cause},
        {"check_first_launch", [] { return commands::check_first_launch().error(); },
         "Failed to check first launch: " + configuration},
        {"initialize_fresh_database",
         [&] { return commands::initialize_fresh_database(app.app, {}).error(); },
         "Failed to initialize database: " + configuration},
        {"import_and_initialize_database",
         [&] { return commands::import_and_initialize_database(app.app, "x.db", {}).error(); },
         "Failed to import database: " + configuration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.failure(), c.expected);
    }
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

    // In a running application a missing path still fails with the I/O error, not with the
    // refusal an existing database gives, and the data folder stays as it was.
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(app.data_dir()))
            names.insert(entry.path().filename().string());
        return names;
    };
    auto before = listing();
    auto absent = (app.root.path() / "absent.db").string();
    EXPECT_EQ(commands::import_and_initialize_database(app.app, absent, {}).error(),
              "Failed to import database: error communicating with database: " + absent +
                  ": No such file or directory");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(initialised, 1);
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

// A shell whose open-file dialog answers from another thread, as the desktop's main
// thread does; everything else is unused here.
class DialogShell final : public shell::Shell {
public:
    explicit DialogShell(std::optional<fs::path> answer) : m_answer(std::move(answer)) {}
    ~DialogShell() override {
        if (m_answering.joinable()) m_answering.join();
    }
    void pick_file(shell::OpenFileDialog dialog,
                   std::function<void(std::optional<fs::path>)> answer) override {
        shown.push_back(std::move(dialog));
        m_answering = std::thread([this, answer = std::move(answer)] { answer(m_answer); });
    }
    std::vector<shell::OpenFileDialog> shown;

    int run(shell::RunHooks) override { return 0; }
    void run_on_main(std::function<void()>) override {}
    void exit(int) override {}
    void restart() override {}
    bool restart_requested() const override { return false; }
    bool has_windows() const override { return true; }
    shell::Window* window(std::string_view) override { return nullptr; }
    Result<shell::Tray*> create_tray(shell::TrayOptions) override { return error("unused"); }
    shell::Tray* tray(std::string_view) override { return nullptr; }
    void show_message(shell::MessageDialog, std::function<void(bool)>) override {}
    Result<void> notify(shell::Notification) override { return error("unused"); }
    Result<void> register_shortcut(std::string,
                                   std::function<void(shell::ShortcutState)>) override {
        return error("unused");
    }
    void unregister_shortcut(std::string_view) override {}
    void unregister_all_shortcuts() override {}
    Result<std::string> read_clipboard_text() override { return error("unused"); }
    Result<void> write_clipboard_text(std::string) override { return error("unused"); }
    Result<void> register_panel_extension() override { return {}; }
    Result<shell::Window*> create_panel(shell::PanelOptions) override { return error("unused"); }

private:
    std::optional<fs::path> m_answer;
    std::thread m_answering;
};

// The command was registered without a dialog and so could only ever answer null.
TEST(DatabaseCommands, LegacyPathDialogIsTheShells) {
    ipc::CommandTable table;
    DatabaseCommandHooks hooks;
    hooks.pick_file = shell::pick_one_file;
    register_commands(table, std::move(hooks));
    const struct {
        const char* name;
        std::optional<fs::path> answer;
        const char* expected;
    } cases[] = {
        {"chosen", fs::path("/old/meeting_minutes.db"), R"("/old/meeting_minutes.db")"},
        {"cancelled", std::nullopt, "null"},
        {"invalid UTF-8", fs::path("/old/\xff.db"), "\"/old/\xef\xbf\xbd.db\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        DialogShell desktop(c.answer);
        ipc::AppHandle handle(app.events, app.states, &desktop);
        auto reply =
            dispatch(table, handle, "select_legacy_database_path", nlohmann::json::object());
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.json, c.expected);
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].title, "");
        EXPECT_EQ(desktop.shown[0].filter_name, "Database Files");
        EXPECT_EQ(desktop.shown[0].extensions, std::vector<std::string>{"db"});
    }
    App no_shell;
    EXPECT_EQ(
        dispatch(table, no_shell.app, "select_legacy_database_path", nlohmann::json::object()).json,
        "null");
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

// A NUL would cut the path short where the system reads it ("/etc/passwd\0.db").
TEST(DatabaseCommands, PathsWithANulAreRefused) {
    App app;
    ipc::CommandTable table;
    register_commands(table);
    const std::string path("/etc/passwd\0.db", 15);
    const struct {
        const char* command;
        const char* key;
    } cases[] = {
        {"detect_legacy_database", "selectedPath"},
        {"check_homebrew_database", "path"},
        {"import_and_initialize_database", "legacyDbPath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = dispatch(table, app.app, c.command, {{c.key, path}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(
            nlohmann::json::parse(reply.json),
            fmt::format(
                "invalid args `{}` for command `{}`: invalid value: string \"/etc/passwd\\0.db\", "
                "expected a path without NUL characters",
                c.key, c.command));
    }
    EXPECT_EQ(app.app.state<AppState>(), nullptr);
}

}  // namespace
}  // namespace database
