#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/pull_folder.h"
#include "result.h"

// One pulled page of school rows as the backend writes it, and its reader.
namespace api::school {

using Text = std::optional<std::string>;

struct PullSchool {
    std::string id, name, normalized_name;
    Text city, region, country, website, created_at, updated_at, merged_into_id, source,
        created_by_user_id, verified_at;
};

struct PullTerm {
    std::string id, school_id, label, kind;
    Text academic_year, starts_on, ends_on, created_at, updated_at;
};

struct PullCourse {
    std::string id, school_id;
    Text code, title, normalized_code, normalized_title, department, created_at, updated_at;
};

struct PullInstructor {
    std::string id, school_id, name, normalized_name;
    Text email, created_at, updated_at;
};

struct PullClass {
    std::string id, folder_id, name;
    Text instructor, location, color;
    std::string starts_on, ends_on, weekly_slots;
    int32_t reminder_minutes_before = 0;
    Text course_id, instructor_id, term_id, school_id, created_at, updated_at, deleted_at;
};

struct PullClassException {
    std::string id, class_id, original_date;
    int32_t slot_index = 0;
    std::string kind;
    Text new_date, new_start, new_end, new_location, reason, created_at, updated_at, deleted_at;
};

struct PullAlarmLog {
    std::string id, class_id, occurrence_date, alarm_kind;
    Text fired_at;
};

struct SchoolSyncPullData {
    std::vector<PullSchool> schools;
    std::vector<PullTerm> terms;
    std::vector<PullCourse> courses;
    std::vector<PullInstructor> instructors;
    std::vector<PullClass> classes;
    std::vector<PullClassException> class_exceptions;
    std::vector<PullAlarmLog> class_alarm_log;
    std::vector<api::cloud_sync::PullFolder> folders;
    Text server_time;
    bool has_more = false;
};

// Reads a page from an object (members walked in the document's order, so the first bad
// member written is the one named) or a positional array. Errors: the JSON reader's texts
// ("invalid type: null, expected a sequence", "missing field `id`", "invalid length 8,
// expected struct SchoolSyncPullData with 10 elements", ...).
[[nodiscard]] Result<SchoolSyncPullData> read_pull_page(const nlohmann::ordered_json& value);
[[nodiscard]] Result<SchoolSyncPullData> read_pull_page(const nlohmann::json& value);

}  // namespace api::school
