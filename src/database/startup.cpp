#include "database/startup.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "database/detail/log.h"
#include "database/errors.h"
#include "database/repositories/setting.h"
#include "database/repositories/template.h"
#include "ipc/app_handle.h"
#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "paths/paths.h"
#include "runtime/runtime.h"

namespace database {
namespace {

constexpr std::string_view kTarget = "database::startup";

struct Repair {
    std::string_view table;
    std::string_view column;
    std::string_view statement;
    std::string_view adding;  // log line before the statement
    std::string_view added;   // log line after it
};

Result<void> ensure_column(const Pool& pool, const Repair& repair) {
    auto connection = TRY(pool.acquire());
    auto names = [&]() -> Result<std::vector<std::string>> {
        auto statement =
            TRY(connection->prepare(fmt::format("PRAGMA table_info({})", repair.table)));
        return statement.fetch_all([](const Row& row) -> Result<std::string> {
            TRY(row.get<int32_t>("cid"));
            TRY(row.get<int32_t>("notnull"));
            TRY(row.get<int32_t>("pk"));
            return row.get<std::string>("name");
        });
    }();
    if (!names) return error(fmt::format("Failed to get table info: {}", names.error()));
    for (const auto& name : *names) {
        if (name == repair.column) return {};
    }
    detail::log_info(kTarget, "{}", repair.adding);
    if (auto added = connection->execute_batch(repair.statement); !added) {
        return error(fmt::format("Failed to add {} column: {}", repair.column, added.error()));
    }
    detail::log_info(kTarget, "{}", repair.added);
    return {};
}

constexpr Repair kTags{"meetings", "tags", "ALTER TABLE meetings ADD COLUMN tags TEXT DEFAULT '[]'",
                       "Adding tags column to meetings table", "Tags column added successfully"};
constexpr Repair kSpeakerId{
    "transcripts", "speaker_id", "ALTER TABLE transcripts ADD COLUMN speaker_id TEXT",
    "Adding speaker_id column to transcripts table", "speaker_id column added successfully"};
constexpr Repair kSpeakerNames{
    "meetings", "speaker_names", "ALTER TABLE meetings ADD COLUMN speaker_names TEXT",
    "Adding speaker_names column to meetings table", "speaker_names column added successfully"};
constexpr Repair kWordTimestamps{"transcripts", "word_timestamps",
                                 "ALTER TABLE transcripts ADD COLUMN word_timestamps TEXT",
                                 "Adding word_timestamps column to transcripts table",
                                 "word_timestamps column added successfully"};

// The parts of a template document that seeding needs, read with the template format's
// required keys so that a broken compiled text is caught.
struct SeedSection {
    std::optional<std::string> id;
    std::string title;
    std::string instruction;
    std::string format;
    std::optional<std::string> item_format;
    std::optional<std::string> example_item_format;
};
struct SeedTemplate {
    std::string name;
    std::string description;
    std::vector<SeedSection> sections;
};

}  // namespace
}  // namespace database

template <>
struct json::Decoder<database::SeedSection> {
    static Result<database::SeedSection> decode(const nlohmann::json& value) {
        static const auto reader =
            json::RecordReader<database::SeedSection>("TemplateSection")
                .optional("id", &database::SeedSection::id)
                .field("title", &database::SeedSection::title)
                .field("instruction", &database::SeedSection::instruction)
                .field("format", &database::SeedSection::format)
                .optional("itemFormat", &database::SeedSection::item_format)
                .optional("exampleItemFormat", &database::SeedSection::example_item_format);
        return reader.read(value);
    }
};

namespace database {
namespace {

Result<SeedTemplate> read_template(std::string_view text) {
    static const auto reader = json::RecordReader<SeedTemplate>("Template")
                                   .field("name", &SeedTemplate::name)
                                   .field("description", &SeedTemplate::description)
                                   .field("sections", &SeedTemplate::sections);
    auto parsed = TRY(json::parse_strict(text));
    return reader.read(parsed);
}

void log_repair(Result<void> result, std::string_view column) {
    if (!result)
        detail::log_error(kTarget, "Failed to ensure {} column: {}", column, result.error());
}

}  // namespace

Result<void> ensure_tags_column_exists(const Pool& pool) {
    return ensure_column(pool, kTags);
}
Result<void> ensure_speaker_id_column_exists(const Pool& pool) {
    return ensure_column(pool, kSpeakerId);
}
Result<void> ensure_speaker_names_column_exists(const Pool& pool) {
    return ensure_column(pool, kSpeakerNames);
}
Result<void> ensure_word_timestamps_column_exists(const Pool& pool) {
    return ensure_column(pool, kWordTimestamps);
}

Result<void> seed_templates_if_needed(const Pool& pool,
                                      std::span<const BuiltinTemplate> templates) {
    detail::log_info(kTarget, "Checking if templates need seeding");
    std::vector<repositories::TemplateSeed> seeds;
    for (const auto& builtin : templates) {
        auto parsed = read_template(builtin.json);
        if (!parsed) {
            detail::log_error(kTarget, "Built-in template '{}' has invalid JSON: {}", builtin.id,
                              parsed.error());
            continue;
        }
        seeds.push_back({std::string(builtin.id), parsed->name, parsed->description,
                         std::string(builtin.json)});
    }
    repositories::TemplateRepository::seed_builtins(pool, seeds);
    return {};
}

void write_first_launch_defaults(const Pool& pool) {
    using repositories::SettingsRepository;
    if (auto saved = SettingsRepository::save_transcript_config(pool, "parakeet",
                                                                "parakeet-tdt-0.6b-v3-int8")) {
        detail::log_info(
            kTarget, "✅ Default transcription config saved: parakeet + parakeet-tdt-0.6b-v3-int8");
    } else {
        detail::log_error(kTarget, "Failed to save default transcript config: {}", saved.error());
    }
    if (auto saved = SettingsRepository::save_model_config(
            pool, "tessalune", "Ministral-3-Instruct-Q4_K_M.gguf", "large-v3", std::nullopt)) {
        detail::log_info(
            kTarget,
            "✅ Default summary config saved: tessalune + Ministral-3-Instruct-Q4_K_M.gguf");
    } else {
        detail::log_error(kTarget, "Failed to save default model config: {}", saved.error());
    }
    detail::log_info(kTarget, "✅ First launch setup complete! Default models configured:");
    detail::log_info(kTarget, "   - Transcription: Parakeet (parakeet-tdt-0.6b-v3-int8)");
    detail::log_info(kTarget, "   - Summary: Tessalune LLM (Ministral-3-Instruct-Q4_K_M.gguf)");
}

namespace {

runtime::Task<void> announce_first_launch(ipc::AppHandle app) {
    co_await runtime::sleep(std::chrono::milliseconds(500));
    app.emit("first-launch-detected", nullptr);
    detail::log_info(
        kTarget, "Emitted first-launch-detected event - frontend will handle first-launch flow");
}

}  // namespace

Result<void> initialize_database_on_startup(const ipc::AppHandle& app, PoolOptions options) {
    auto dir = paths::resolve(paths::BaseDirectory::AppData);
    if (!dir) {
        return error(fmt::format("Failed to check first launch status: {}",
                                 errors::no_app_data_dir(dir.error())));
    }
    std::error_code ec;
    bool first_launch = !std::filesystem::exists(*dir / kDatabaseFileName, ec);
    if (first_launch) {
        detail::log_info(kTarget, "🎉 First launch detected - auto-initializing fresh database");
    }
    auto manager = DatabaseManager::open_in_app_dir(*dir, options);
    if (!manager) {
        if (first_launch) {
            detail::log_error(kTarget, "Failed to initialize fresh database: {}", manager.error());
            return error(fmt::format("Failed to initialize database: {}", manager.error()));
        }
        return error(fmt::format("Failed to initialize database manager: {}", manager.error()));
    }
    const Pool& pool = manager->pool();
    log_repair(ensure_tags_column_exists(pool), "tags");
    log_repair(ensure_speaker_id_column_exists(pool), "speaker_id");
    log_repair(ensure_speaker_names_column_exists(pool), "speaker_names");
    log_repair(ensure_word_timestamps_column_exists(pool), "word_timestamps");
    if (auto seeded = seed_templates_if_needed(pool); !seeded) {
        detail::log_error(kTarget, "Failed to seed templates: {}", seeded.error());
    }
    Pool shared_pool = pool;
    app.states().manage(std::make_shared<AppState>(AppState{std::move(*manager)}));
    if (!first_launch) {
        detail::log_info(kTarget, "Database initialized successfully");
        return {};
    }
    detail::log_info(kTarget, "Fresh database initialized successfully");
    detail::log_info(kTarget, "🔄 Setting up default models on first launch...");
    write_first_launch_defaults(shared_pool);
    runtime::spawn(announce_first_launch(app));
    return {};
}

}  // namespace database
