#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "database/models/summary_process.h"
#include "result.h"

namespace database::repositories {

// The newest restorable snapshot of a meeting's summary.
struct SummarySnapshot {
    std::string content;
    int64_t revision = 0;
};

// A meeting's summary job (`summary_processes`) and its saved versions
// (`summary_revisions`); stateless. Thread-safety: any thread.
class SummaryProcessesRepository {
public:
    // Opens a job: "PENDING", result and error cleared, start_time now.
    [[nodiscard]] static Result<void> create_or_reset_process(const Pool& pool,
                                                              std::string_view meeting_id);
    // Stores a finished job's result. False when no row changed: the meeting (and with it its
    // job row) was deleted meanwhile.
    [[nodiscard]] static Result<bool> update_process_completed(const Pool& pool,
                                                               std::string_view meeting_id,
                                                               const nlohmann::ordered_json& result,
                                                               int64_t chunk_count,
                                                               double processing_time);
    [[nodiscard]] static Result<void> update_process_failed(const Pool& pool,
                                                            std::string_view meeting_id,
                                                            std::string_view error_text);
    // The job row joined with the meeting's transcript_chunks row; empty when either is missing.
    [[nodiscard]] static Result<std::optional<models::SummaryProcess>> get_summary_process(
        const Pool& pool, std::string_view meeting_id);
    // An editor save: the next revision number, all in one transaction. The row-not-found
    // error when the meeting does not exist.
    [[nodiscard]] static Result<int64_t> update_meeting_summary(
        const Pool& pool, std::string_view meeting_id, const nlohmann::ordered_json& summary);
    // With both editor texts: {"markdown", "summary_json"}; otherwise a copy of the stored
    // result (nothing when there is none). Replaces the revision's row.
    [[nodiscard]] static Result<void> save_pre_regeneration_snapshot(
        const Pool& pool, std::string_view meeting_id, const std::optional<std::string>& markdown,
        const nlohmann::ordered_json* summary_json);
    [[nodiscard]] static Result<void> save_pre_chat_modification_snapshot(
        const Pool& pool, std::string_view meeting_id, std::string_view content);
    // The newest "pre_regeneration" or "pre_chat_modification" row; editor saves never.
    [[nodiscard]] static Result<std::optional<SummarySnapshot>> get_restorable_snapshot(
        const Pool& pool, std::string_view meeting_id);
};

}  // namespace database::repositories
