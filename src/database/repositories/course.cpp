#include "database/repositories/course.h"

#include "database/detail/find_or_create.h"
#include "database/detail/log.h"
#include "database/errors.h"
#include "database/pool.h"
#include "database/repositories/normalize.h"
#include "utils/text.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::course";

}  // namespace

Result<models::CourseModel> CourseRepository::create_or_find(
    const Pool& pool, const std::string& school_id, const std::optional<std::string>& code,
    const std::optional<std::string>& title, const std::optional<std::string>& department) {
    std::optional<std::string> normalized_code;
    if (code) normalized_code = normalize::normalize_course_code(*code);
    std::optional<std::string> normalized_title;
    if (title) normalized_title = normalize::normalize_generic(*title);
    if (!code && !title) {
        return error(errors::invalid_data("Course requires at least one of code or title"));
    }
    const detail::CatalogKey key{normalized_code ? "SELECT * FROM courses\n"
                                                   "WHERE school_id = ? AND normalized_code = ?\n"
                                                   "LIMIT 1"
                                                 : "SELECT * FROM courses\n"
                                                   "WHERE school_id = ? AND normalized_title = ?\n"
                                                   "LIMIT 1",
                                 school_id, normalized_code ? *normalized_code : *normalized_title,
                                 "course-"};
    models::CourseModel fresh;
    fresh.school_id = school_id;
    fresh.code = code;
    fresh.title = title;
    fresh.normalized_code = normalized_code;
    fresh.normalized_title = normalized_title;
    fresh.department = department;
    auto insert = [&](Connection& connection, const models::CourseModel& model,
                      const std::string& now) -> Result<void> {
        TRY(connection.execute(
            "INSERT INTO courses (\n"
            "id, school_id, code, title, normalized_code, normalized_title, department, "
            "created_at, updated_at\n"
            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            model.id, model.school_id, model.code, model.title, model.normalized_code,
            model.normalized_title, model.department, now, now));
        detail::log_info(kTarget, "Created course '{}'/'{}' (id={}, school={})", code.value_or(""),
                         title.value_or(""), model.id, model.school_id);
        return {};
    };
    return detail::find_or_create(pool, key, std::move(fresh), insert);
}

Result<std::vector<models::CourseModel>> CourseRepository::list_courses(
    const Pool& pool, const std::string& school_id, const std::optional<std::string>& query,
    int64_t limit) {
    auto connection = TRY(pool.acquire());
    const std::string trimmed = query ? utils::trim(*query) : std::string();
    if (trimmed.empty()) {
        auto statement =
            TRY(connection->prepare("SELECT * FROM courses\n"
                                    "WHERE school_id = ?\n"
                                    "ORDER BY COALESCE(code, title) ASC\n"
                                    "LIMIT ?"));
        TRY(statement.bind_all(school_id, limit));
        return statement.fetch_all(models::CourseModel::from_row);
    }
    const std::string text_pattern = "%" + utils::to_lower_unicode(trimmed) + "%";
    const std::string code_pattern = "%" + normalize::normalize_course_code(*query) + "%";
    auto statement = TRY(connection->prepare(
        "SELECT * FROM courses\n"
        "WHERE school_id = ?\n"
        "AND (LOWER(title) LIKE ? OR LOWER(code) LIKE ? OR normalized_code LIKE ?)\n"
        "ORDER BY COALESCE(code, title) ASC\n"
        "LIMIT ?"));
    TRY(statement.bind_all(school_id, text_pattern, text_pattern, code_pattern, limit));
    return statement.fetch_all(models::CourseModel::from_row);
}

}  // namespace database::repositories
