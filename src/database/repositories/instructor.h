#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/forward.h"
#include "database/models/school_catalog.h"
#include "result.h"

namespace database::repositories {

// Instructors of a school, found by normalised name (the oldest of equal keys).
// Thread-safety: any thread.
class InstructorRepository {
public:
    [[nodiscard]] static Result<models::InstructorModel> create_or_find(
        const Pool& pool, const std::string& school_id, const std::string& name,
        const std::optional<std::string>& email);
    // By name; a query that is not blank matches the normalised or lower-cased name as LIKE
    // patterns. A negative limit lists everything.
    [[nodiscard]] static Result<std::vector<models::InstructorModel>> list_instructors(
        const Pool& pool, const std::string& school_id, const std::optional<std::string>& query,
        int64_t limit);
};

}  // namespace database::repositories
