#include "database/models/setting.h"

#include "database/connection.h"

namespace database::models {

Result<Setting> Setting::from_row(const Row& row) {
    Setting s;
    s.id = TRY(row.get<std::string>("id"));
    s.provider = TRY(row.get<std::string>("provider"));
    s.model = TRY(row.get<std::string>("model"));
    s.whisperModel = TRY(row.get<std::string>("whisperModel"));
    s.ollamaEndpoint = TRY(row.get<std::optional<std::string>>("ollamaEndpoint"));
    return s;
}

Result<TranscriptSetting> TranscriptSetting::from_row(const Row& row) {
    TranscriptSetting s;
    s.id = TRY(row.get<std::string>("id"));
    s.provider = TRY(row.get<std::string>("provider"));
    s.model = TRY(row.get<std::string>("model"));
    return s;
}

}  // namespace database::models
