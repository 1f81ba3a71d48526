#include "database/repositories/instructor.h"

#include "database/detail/find_or_create.h"
#include "database/detail/log.h"
#include "database/pool.h"
#include "database/repositories/normalize.h"
#include "utils/text.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::instructor";

}  // namespace

Result<models::InstructorModel> InstructorRepository::create_or_find(
    const Pool& pool, const std::string& school_id, const std::string& name,
    const std::optional<std::string>& email) {
    const std::string normalized = normalize::normalize_generic(name);
    const detail::CatalogKey key{
        "SELECT * FROM instructors\n"
        "WHERE school_id = ? AND normalized_name = ?\n"
        "ORDER BY created_at ASC\n"
        "LIMIT 1",
        school_id, normalized, "instructor-"};
    models::InstructorModel fresh;
    fresh.school_id = school_id;
    fresh.name = name;
    fresh.normalized_name = normalized;
    fresh.email = email;
    auto insert = [&name](Connection& connection, const models::InstructorModel& model,
                          const std::string& now) -> Result<void> {
        TRY(connection.execute(
            "INSERT INTO instructors (\n"
            "id, school_id, name, normalized_name, email, created_at, updated_at\n"
            ") VALUES (?, ?, ?, ?, ?, ?, ?)",
            model.id, model.school_id, model.name, model.normalized_name, model.email, now, now));
        detail::log_info(kTarget, "Created instructor '{}' (id={}, school={})", name, model.id,
                         model.school_id);
        return {};
    };
    return detail::find_or_create(pool, key, std::move(fresh), insert);
}

Result<std::vector<models::InstructorModel>> InstructorRepository::list_instructors(
    const Pool& pool, const std::string& school_id, const std::optional<std::string>& query,
    int64_t limit) {
    auto connection = TRY(pool.acquire());
    const std::string trimmed = query ? utils::trim(*query) : std::string();
    if (trimmed.empty()) {
        auto statement =
            TRY(connection->prepare("SELECT * FROM instructors\n"
                                    "WHERE school_id = ?\n"
                                    "ORDER BY name ASC\n"
                                    "LIMIT ?"));
        TRY(statement.bind_all(school_id, limit));
        return statement.fetch_all(models::InstructorModel::from_row);
    }
    auto statement =
        TRY(connection->prepare("SELECT * FROM instructors\n"
                                "WHERE school_id = ?\n"
                                "AND (normalized_name LIKE ? OR LOWER(name) LIKE ?)\n"
                                "ORDER BY name ASC\n"
                                "LIMIT ?"));
    TRY(statement.bind_all(school_id, "%" + normalize::normalize_generic(*query) + "%",
                           "%" + utils::to_lower_unicode(trimmed) + "%", limit));
    return statement.fetch_all(models::InstructorModel::from_row);
}

}  // namespace database::repositories
