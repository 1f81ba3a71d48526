#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/forward.h"
#include "database/models/school_catalog.h"
#include "result.h"

namespace database::repositories {

// A term as the user typed it; absent optionals are stored as NULL.
struct NewTerm {
    std::string school_id;
    std::string label;
    std::string kind;
    std::optional<std::string> academic_year;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
};

// Terms of a school, one per exact label. Thread-safety: any thread.
class TermRepository {
public:
    // The school's term with this exact label, else a new one (a school id without a school
    // fails on the foreign key).
    [[nodiscard]] static Result<models::TermModel> create_or_find(const Pool& pool,
                                                                  const NewTerm& values);
    // Latest start first (no start last), then label; a query that is not blank matches the
    // lower-cased label as a LIKE pattern. A negative limit lists everything.
    [[nodiscard]] static Result<std::vector<models::TermModel>> list_terms(
        const Pool& pool, const std::string& school_id, const std::optional<std::string>& query,
        int64_t limit);
};

}  // namespace database::repositories
