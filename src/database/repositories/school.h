#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/forward.h"
#include "database/models/school_catalog.h"
#include "result.h"

namespace database::repositories {

// What the user typed for a school; absent optionals are stored as NULL.
struct NewSchool {
    std::string name;
    std::optional<std::string> city;
    std::optional<std::string> region;
    std::optional<std::string> country;
    std::optional<std::string> website;
    std::optional<std::string> created_by_user_id;
};

// Schools of the catalogue, found by normalised name and country. Rows are never changed
// here; a merged row points at its canonical one through merged_into_id.
// Thread-safety: any thread.
class SchoolRepository {
public:
    // Pointers followed at most this many times.
    static constexpr int kMaxMergedIntoDepth = 50;

    // The oldest school with the same key whose country matches (either side NULL matches
    // too), resolved to its canonical row; else a new row with source "user".
    [[nodiscard]] static Result<models::SchoolModel> create_or_find(const Pool& pool,
                                                                    const NewSchool& values);
    // Follows merged_into_id; a pointer to a missing school ends the walk where it is.
    [[nodiscard]] static Result<models::SchoolModel> resolve_canonical(const Pool& pool,
                                                                       models::SchoolModel school);
    // By name (byte order); a query that is not blank matches the normalised name or the
    // lower-cased name as LIKE patterns. A negative limit lists everything.
    [[nodiscard]] static Result<std::vector<models::SchoolModel>> list_schools(
        const Pool& pool, const std::optional<std::string>& query, int64_t limit);
};

}  // namespace database::repositories
