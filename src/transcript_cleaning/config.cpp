#include "transcript_cleaning/config.h"

#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "json/record_reader.h"
#include "logging/log.h"

namespace transcript_cleaning::config {
namespace {

constexpr std::string_view kModule = "transcript_cleaning::config";

}  // namespace

nlohmann::ordered_json to_json(const CleaningConfig& config) {
    nlohmann::ordered_json out;
    out["enabled"] = config.enabled;
    out["model_name"] = config.model_name;
    out["batch_size"] = config.batch_size;
    out["batch_timeout_seconds"] = config.batch_timeout_seconds;
    out["dictionary"] = config.dictionary;
    out["context_prompt"] = config.context_prompt;
    return out;
}

Result<CleaningConfig> get_cleaning_config(const database::Pool& pool) {
    auto read = [&]() -> Result<std::optional<CleaningConfig>> {
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare(
            "SELECT CAST(enabled AS BOOLEAN) AS enabled, model_name, batch_size, "
            "batch_timeout_seconds, dictionary_json, context_prompt FROM cleaning_config WHERE "
            "id = '1'"));
        return statement.fetch_optional([](const database::Row& row) -> Result<CleaningConfig> {
            CleaningConfig config;
            config.enabled = TRY(row.get<bool>("enabled"));
            config.model_name = TRY(row.get<std::string>("model_name"));
            config.batch_size = TRY(row.get<int32_t>("batch_size"));
            config.batch_timeout_seconds = TRY(row.get<int32_t>("batch_timeout_seconds"));
            auto dictionary =
                nlohmann::json::parse(TRY(row.get<std::string>("dictionary_json")), nullptr, false);
            if (auto terms = json::decode<std::vector<std::string>>(dictionary))
                config.dictionary = std::move(*terms);
            config.context_prompt = TRY(row.get<std::string>("context_prompt"));
            return config;
        });
    }();
    if (!read) {
        logging::error(kModule, "Failed to fetch cleaning config: {}", read.error());
        return error(read.error());
    }
    if (!*read) {
        logging::info(kModule, "No cleaning config found, using default model '{}'", kDefaultModel);
        return CleaningConfig{};
    }
    auto config = std::move(**read);
    if (config.model_name.empty()) {
        logging::info(kModule, "Cleaning config: model_name empty, using default '{}'",
                      kDefaultModel);
        config.model_name = kDefaultModel;
    }
    return config;
}

Result<void> save_cleaning_config(const database::Pool& pool, const CleaningConfig& config) {
    auto written = [&]() -> Result<int64_t> {
        auto connection = TRY(pool.acquire());
        return connection->execute(
            "INSERT INTO cleaning_config (id, enabled, model_name, batch_size, "
            "batch_timeout_seconds, dictionary_json, context_prompt, created_at, updated_at) "
            "VALUES ('1', ?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), datetime('now')) "
            "ON CONFLICT(id) DO UPDATE SET enabled = excluded.enabled, model_name = "
            "excluded.model_name, batch_size = excluded.batch_size, batch_timeout_seconds = "
            "excluded.batch_timeout_seconds, dictionary_json = excluded.dictionary_json, "
            "context_prompt = excluded.context_prompt, updated_at = datetime('now')",
            int64_t(config.enabled ? 1 : 0), config.model_name, int64_t(config.batch_size),
            int64_t(config.batch_timeout_seconds), nlohmann::json(config.dictionary).dump(),
            config.context_prompt);
    }();
    if (!written) {
        logging::error(kModule, "Failed to save cleaning config: {}", written.error());
        return error(written.error());
    }
    logging::info(kModule, "Cleaning config saved successfully");
    return {};
}

}  // namespace transcript_cleaning::config

Result<transcript_cleaning::config::CleaningConfig>
json::Decoder<transcript_cleaning::config::CleaningConfig>::decode(const nlohmann::json& value) {
    using T = transcript_cleaning::config::CleaningConfig;
    static const auto reader = json::RecordReader<T>("CleaningConfig")
                                   .field("enabled", &T::enabled)
                                   .field("model_name", &T::model_name)
                                   .field("batch_size", &T::batch_size)
                                   .field("batch_timeout_seconds", &T::batch_timeout_seconds)
                                   .field("dictionary", &T::dictionary)
                                   .field("context_prompt", &T::context_prompt);
    return reader.read(value);
}
