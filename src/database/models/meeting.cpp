#include "database/models/meeting.h"

#include "database/connection.h"

namespace database::models {

Result<MeetingModel> MeetingModel::from_row(const Row& row) {
    MeetingModel m;
    m.id = TRY(row.get<std::string>("id"));
    m.title = TRY(row.get<std::string>("title"));
    m.created_at = TRY(row.get<UtcTime>("created_at"));
    m.updated_at = TRY(row.get<UtcTime>("updated_at"));
    m.folder_path = TRY(row.get<std::optional<std::string>>("folder_path"));
    m.folder_id = TRY(row.get<std::optional<std::string>>("folder_id"));
    m.tags = TRY(row.get<std::optional<std::string>>("tags"));
    m.title_user_set = TRY(row.get<bool>("title_user_set"));
    m.template_id = TRY(row.get<std::optional<std::string>>("template_id"));
    m.is_private = TRY(row.get<bool>("is_private"));
    m.transcription_mode = TRY(row.get<std::optional<std::string>>("transcription_mode"));
    return m;
}

}  // namespace database::models
