#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/school/payloads.h"
#include "database/forward.h"
#include "result.h"

// The catalogue commands: schools, terms, courses and instructors found or created by match
// key, and listed. An absent limit is 20. A failure is logged as "{command} failed: {error}".
// Blocking: run them on the blocking pool.
namespace api::school {

inline constexpr int64_t kDefaultListLimit = 20;

Result<nlohmann::ordered_json> create_or_find_school(const database::Pool& pool,
                                                     const CreateSchoolPayload& payload);
Result<nlohmann::ordered_json> list_schools(const database::Pool& pool,
                                            const std::optional<std::string>& query,
                                            std::optional<int64_t> limit);
Result<nlohmann::ordered_json> create_or_find_term(const database::Pool& pool,
                                                   const CreateTermPayload& payload);
Result<nlohmann::ordered_json> list_terms(const database::Pool& pool, const std::string& school_id,
                                          const std::optional<std::string>& query,
                                          std::optional<int64_t> limit);
Result<nlohmann::ordered_json> create_or_find_course(const database::Pool& pool,
                                                     const CreateCoursePayload& payload);
Result<nlohmann::ordered_json> list_courses(const database::Pool& pool,
                                            const std::string& school_id,
                                            const std::optional<std::string>& query,
                                            std::optional<int64_t> limit);
Result<nlohmann::ordered_json> create_or_find_instructor(const database::Pool& pool,
                                                         const CreateInstructorPayload& payload);
Result<nlohmann::ordered_json> list_instructors(const database::Pool& pool,
                                                const std::string& school_id,
                                                const std::optional<std::string>& query,
                                                std::optional<int64_t> limit);

}  // namespace api::school
