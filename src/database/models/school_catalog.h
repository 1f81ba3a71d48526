#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/dates.h"
#include "database/forward.h"
#include "result.h"

// The shared school catalogue: schools, their terms, courses and instructors.
namespace database::models {

// One `schools` row; the registry-id, type, alias and coordinate columns are not carried.
struct SchoolModel {
    std::string id;
    std::string name;
    std::string normalized_name;
    std::optional<std::string> city;
    std::optional<std::string> region;
    std::optional<std::string> country;
    std::optional<std::string> website;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    std::optional<std::string> merged_into_id;
    std::optional<std::string> source;
    std::optional<std::string> created_by_user_id;
    std::optional<DateTimeUtc> verified_at;

    [[nodiscard]] static Result<SchoolModel> from_row(const Row& row);
};

// One `terms` row.
struct TermModel {
    std::string id;
    std::string school_id;
    std::string label;
    std::string kind;
    std::optional<std::string> academic_year;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
    DateTimeUtc created_at;
    std::optional<DateTimeUtc> updated_at;

    [[nodiscard]] static Result<TermModel> from_row(const Row& row);
};

// One `courses` row: a code, a title or both.
struct CourseModel {
    std::string id;
    std::string school_id;
    std::optional<std::string> code;
    std::optional<std::string> title;
    std::optional<std::string> normalized_code;
    std::optional<std::string> normalized_title;
    std::optional<std::string> department;
    DateTimeUtc created_at;
    std::optional<DateTimeUtc> updated_at;

    [[nodiscard]] static Result<CourseModel> from_row(const Row& row);
};

// One `instructors` row.
struct InstructorModel {
    std::string id;
    std::string school_id;
    std::string name;
    std::string normalized_name;
    std::optional<std::string> email;
    DateTimeUtc created_at;
    std::optional<DateTimeUtc> updated_at;

    [[nodiscard]] static Result<InstructorModel> from_row(const Row& row);
};

// Every field under its own name in declaration order; times as RFC 3339 with Z; absent
// values as null.
nlohmann::ordered_json to_json(const SchoolModel& model);
nlohmann::ordered_json to_json(const TermModel& model);
nlohmann::ordered_json to_json(const CourseModel& model);
nlohmann::ordered_json to_json(const InstructorModel& model);

}  // namespace database::models
