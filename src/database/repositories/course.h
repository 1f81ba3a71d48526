#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/forward.h"
#include "database/models/school_catalog.h"
#include "result.h"

namespace database::repositories {

// Courses of a school, found by normalised code, or by normalised title when no code is
// given. Thread-safety: any thread.
class CourseRepository {
public:
    // Errors: "encountered unexpected or invalid data: Course requires at least one of code
    // or title" when both are absent, and the pool's.
    [[nodiscard]] static Result<models::CourseModel> create_or_find(
        const Pool& pool, const std::string& school_id, const std::optional<std::string>& code,
        const std::optional<std::string>& title, const std::optional<std::string>& department);
    // By code, or title where there is none; a query that is not blank matches title, code or
    // normalised code as LIKE patterns. A negative limit lists everything.
    [[nodiscard]] static Result<std::vector<models::CourseModel>> list_courses(
        const Pool& pool, const std::string& school_id, const std::optional<std::string>& query,
        int64_t limit);
};

}  // namespace database::repositories
