#include "database/models/summary_process.h"

#include "database/connection.h"

namespace database::models {

Result<SummaryProcess> SummaryProcess::from_row(const Row& row) {
    SummaryProcess p;
    p.meeting_id = TRY(row.get<std::string>("meeting_id"));
    p.status = TRY(row.get<std::string>("status"));
    p.created_at = TRY(row.get<UtcTime>("created_at"));
    p.updated_at = TRY(row.get<UtcTime>("updated_at"));
    p.error = TRY(row.get<std::optional<std::string>>("error"));
    p.result = TRY(row.get<std::optional<std::string>>("result"));
    p.start_time = TRY(row.get<std::optional<UtcTime>>("start_time"));
    p.end_time = TRY(row.get<std::optional<UtcTime>>("end_time"));
    p.chunk_count = TRY(row.get<int64_t>("chunk_count"));
    p.processing_time = TRY(row.get<double>("processing_time"));
    p.metadata = TRY(row.get<std::optional<std::string>>("metadata"));
    p.revision = TRY(row.get<int64_t>("revision"));
    return p;
}

}  // namespace database::models
