#include "database/repositories/term.h"

#include "database/detail/find_or_create.h"
#include "database/detail/log.h"
#include "database/pool.h"
#include "utils/text.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::term";

}  // namespace

Result<models::TermModel> TermRepository::create_or_find(const Pool& pool, const NewTerm& values) {
    const detail::CatalogKey key{"SELECT * FROM terms WHERE school_id = ? AND label = ? LIMIT 1",
                                 values.school_id, values.label, "term-"};
    models::TermModel fresh;
    fresh.school_id = values.school_id;
    fresh.label = values.label;
    fresh.kind = values.kind;
    fresh.academic_year = values.academic_year;
    fresh.starts_on = values.starts_on;
    fresh.ends_on = values.ends_on;
    auto insert = [](Connection& connection, const models::TermModel& model,
                     const std::string& now) -> Result<void> {
        TRY(connection.execute(
            "INSERT INTO terms (\n"
            "id, school_id, label, kind, academic_year, starts_on, ends_on, created_at, "
            "updated_at\n"
            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            model.id, model.school_id, model.label, model.kind, model.academic_year,
            model.starts_on, model.ends_on, now, now));
        detail::log_info(kTarget, "Created term '{}' (id={}, school={})", model.label, model.id,
                         model.school_id);
        return {};
    };
    return detail::find_or_create(pool, key, std::move(fresh), insert);
}

Result<std::vector<models::TermModel>> TermRepository::list_terms(
    const Pool& pool, const std::string& school_id, const std::optional<std::string>& query,
    int64_t limit) {
    auto connection = TRY(pool.acquire());
    const std::string trimmed = query ? utils::trim(*query) : std::string();
    if (trimmed.empty()) {
        auto statement =
            TRY(connection->prepare("SELECT * FROM terms\n"
                                    "WHERE school_id = ?\n"
                                    "ORDER BY COALESCE(starts_on, '') DESC, label ASC\n"
                                    "LIMIT ?"));
        TRY(statement.bind_all(school_id, limit));
        return statement.fetch_all(models::TermModel::from_row);
    }
    auto statement =
        TRY(connection->prepare("SELECT * FROM terms\n"
                                "WHERE school_id = ? AND LOWER(label) LIKE ?\n"
                                "ORDER BY COALESCE(starts_on, '') DESC, label ASC\n"
                                "LIMIT ?"));
    TRY(statement.bind_all(school_id, "%" + utils::to_lower_unicode(trimmed) + "%", limit));
    return statement.fetch_all(models::TermModel::from_row);
}

}  // namespace database::repositories
