#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/dates.h"
#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `summary_processes` row: a meeting's summary job and current summary.
struct SummaryProcess {
    std::string meeting_id;
    std::string status;  // "PENDING", "completed" or "failed"
    UtcTime created_at;
    UtcTime updated_at;
    std::optional<std::string> error;
    std::optional<std::string> result;  // JSON text
    std::optional<UtcTime> start_time;
    std::optional<UtcTime> end_time;
    int64_t chunk_count = 0;
    double processing_time = 0;
    std::optional<std::string> metadata;
    int64_t revision = 1;

    // A NULL chunk_count or processing_time fails the read.
    [[nodiscard]] static Result<SummaryProcess> from_row(const Row& row);
};

}  // namespace database::models
