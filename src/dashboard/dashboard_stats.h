#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

// The home dashboard's numbers, read from the meetings and transcripts tables.
// Thread-safety: any thread; blocking (queries and file reads): run on the blocking pool.
namespace dashboard {

struct DashboardStats {
    int32_t total_meetings = 0;
    int32_t meetings_this_week = 0;
    int32_t meetings_this_month = 0;
    double total_recording_hours = 0;
    double recording_hours_this_week = 0;
    double recording_hours_this_month = 0;
};
nlohmann::ordered_json to_json(const DashboardStats& stats);

// Six separate reads in order, then the recorded length of meetings with a recording folder:
// a meeting's length is its recording's (its folder's completed metadata.json), else the end
// of its last segment. The first failure ends it.
// Errors: "Failed to count meetings: {}", "Failed to count weekly meetings: {}",
// "Failed to count monthly meetings: {}", "Failed to sum durations: {}",
// "Failed to sum weekly durations: {}", "Failed to sum monthly durations: {}".
[[nodiscard]] Result<DashboardStats> read_dashboard_stats(const database::Pool& pool);

}  // namespace dashboard
