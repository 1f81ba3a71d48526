#include "database/repositories/school.h"

#include <fmt/core.h>

#include "database/detail/log.h"
#include "database/pool.h"
#include "database/repositories/normalize.h"
#include "utils/text.h"
#include "utils/uuid.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::school";

// The creator as a debug form: None, or Some("id").
std::string debug_form(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

Result<models::SchoolModel> SchoolRepository::create_or_find(const Pool& pool,
                                                             const NewSchool& values) {
    const std::string key = normalize::normalize_school_name(values.name);
    std::optional<models::SchoolModel> found;
    {
        auto connection = TRY(pool.acquire());
        auto statement =
            TRY(connection->prepare("SELECT * FROM schools\n"
                                    "WHERE normalized_name = ?\n"
                                    "AND (country IS ? OR country IS NULL OR ? IS NULL)\n"
                                    "ORDER BY created_at ASC\n"
                                    "LIMIT 1"));
        TRY(statement.bind_all(key, values.country, values.country));
        found = TRY(statement.fetch_optional(models::SchoolModel::from_row));
    }
    if (found) return resolve_canonical(pool, std::move(*found));

    models::SchoolModel model;
    model.id = "school-" + utils::new_uuid();
    model.name = values.name;
    model.normalized_name = key;
    model.city = values.city;
    model.region = values.region;
    model.country = values.country;
    model.website = values.website;
    model.created_at = model.updated_at = now_utc();
    model.source = "user";
    model.created_by_user_id = values.created_by_user_id;
    const std::string now = format_rfc3339(model.created_at);
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO schools (\n"
        "id, name, normalized_name, city, region, country, website,\n"
        "created_at, updated_at,\n"
        "source, created_by_user_id, verified_at, merged_into_id\n"
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL)",
        model.id, model.name, model.normalized_name, model.city, model.region, model.country,
        model.website, now, now, *model.source, model.created_by_user_id));
    detail::log_info(kTarget, "Created school '{}' (id={}, source={}, by={})", model.name, model.id,
                     *model.source, debug_form(model.created_by_user_id));
    return model;
}

Result<models::SchoolModel> SchoolRepository::resolve_canonical(const Pool& pool,
                                                                models::SchoolModel school) {
    for (int hops = 0;; ++hops) {
        if (hops == kMaxMergedIntoDepth) {
            detail::log_warn(
                kTarget, "resolve_canonical hit MAX_MERGED_INTO_DEPTH for school id={}", school.id);
            return school;
        }
        if (!school.merged_into_id) return school;
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare("SELECT * FROM schools WHERE id = ?"));
        TRY(statement.bind_all(*school.merged_into_id));
        auto target = TRY(statement.fetch_optional(models::SchoolModel::from_row));
        if (!target) return school;
        school = std::move(*target);
    }
}

Result<std::vector<models::SchoolModel>> SchoolRepository::list_schools(
    const Pool& pool, const std::optional<std::string>& query, int64_t limit) {
    auto connection = TRY(pool.acquire());
    const std::string trimmed = query ? utils::trim(*query) : std::string();
    if (trimmed.empty()) {
        auto statement =
            TRY(connection->prepare("SELECT * FROM schools ORDER BY name ASC LIMIT ?"));
        TRY(statement.bind_all(limit));
        return statement.fetch_all(models::SchoolModel::from_row);
    }
    const std::string key_pattern = "%" + normalize::normalize_school_name(*query) + "%";
    const std::string text_pattern = "%" + utils::to_lower_unicode(trimmed) + "%";
    auto statement =
        TRY(connection->prepare("SELECT * FROM schools\n"
                                "WHERE normalized_name LIKE ? OR LOWER(name) LIKE ?\n"
                                "ORDER BY name ASC\n"
                                "LIMIT ?"));
    TRY(statement.bind_all(key_pattern, text_pattern, limit));
    return statement.fetch_all(models::SchoolModel::from_row);
}

}  // namespace database::repositories
