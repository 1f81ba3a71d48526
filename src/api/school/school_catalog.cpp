#include "api/school/school_catalog.h"

#include <nlohmann/json.hpp>

#include "database/repositories/course.h"
#include "database/repositories/instructor.h"
#include "database/repositories/school.h"
#include "database/repositories/term.h"
#include "logging/log.h"

namespace api::school {
namespace {

constexpr std::string_view kModule = "api::school_catalog";

using Json = nlohmann::ordered_json;
namespace repo = database::repositories;

template <class T>
Result<Json> one(std::string_view command, Result<T> result) {
    if (!result) {
        logging::error(kModule, "{} failed: {}", command, result.error());
        return error(result.error());
    }
    return database::models::to_json(*result);
}

template <class T>
Result<Json> many(std::string_view command, Result<std::vector<T>> result) {
    if (!result) {
        logging::error(kModule, "{} failed: {}", command, result.error());
        return error(result.error());
    }
    Json out = Json::array();
    for (const auto& row : *result) out.push_back(database::models::to_json(row));
    return out;
}

}  // namespace

Result<Json> create_or_find_school(const database::Pool& pool, const CreateSchoolPayload& p) {
    repo::NewSchool values{p.name, p.city, p.region, p.country, p.website, p.created_by_user_id};
    return one("api_school_create_or_find_school",
               repo::SchoolRepository::create_or_find(pool, values));
}

Result<Json> list_schools(const database::Pool& pool, const std::optional<std::string>& query,
                          std::optional<int64_t> limit) {
    return many("api_school_list_schools", repo::SchoolRepository::list_schools(
                                               pool, query, limit.value_or(kDefaultListLimit)));
}

Result<Json> create_or_find_term(const database::Pool& pool, const CreateTermPayload& p) {
    repo::NewTerm values{p.school_id, p.label, p.kind, p.academic_year, p.starts_on, p.ends_on};
    return one("api_school_create_or_find_term",
               repo::TermRepository::create_or_find(pool, values));
}

Result<Json> list_terms(const database::Pool& pool, const std::string& school_id,
                        const std::optional<std::string>& query, std::optional<int64_t> limit) {
    return many("api_school_list_terms",
                repo::TermRepository::list_terms(pool, school_id, query,
                                                 limit.value_or(kDefaultListLimit)));
}

Result<Json> create_or_find_course(const database::Pool& pool, const CreateCoursePayload& p) {
    return one(
        "api_school_create_or_find_course",
        repo::CourseRepository::create_or_find(pool, p.school_id, p.code, p.title, p.department));
}

Result<Json> list_courses(const database::Pool& pool, const std::string& school_id,
                          const std::optional<std::string>& query, std::optional<int64_t> limit) {
    return many("api_school_list_courses",
                repo::CourseRepository::list_courses(pool, school_id, query,
                                                     limit.value_or(kDefaultListLimit)));
}

Result<Json> create_or_find_instructor(const database::Pool& pool,
                                       const CreateInstructorPayload& p) {
    return one("api_school_create_or_find_instructor",
               repo::InstructorRepository::create_or_find(pool, p.school_id, p.name, p.email));
}

Result<Json> list_instructors(const database::Pool& pool, const std::string& school_id,
                              const std::optional<std::string>& query,
                              std::optional<int64_t> limit) {
    return many("api_school_list_instructors",
                repo::InstructorRepository::list_instructors(pool, school_id, query,
                                                             limit.value_or(kDefaultListLimit)));
}

}  // namespace api::school
