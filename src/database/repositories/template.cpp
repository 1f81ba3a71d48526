#include "database/repositories/template.h"

#include <fmt/core.h>

#include "database/detail/log.h"
#include "database/pool.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::template";
constexpr std::string_view kColumns =
    "id, name, description, content, is_builtin, is_favorite, created_at, updated_at";

std::string not_found(std::string_view id) {
    return fmt::format("Template '{}' not found", id);
}

Result<models::TemplateModel> read_one(const Pool& pool, std::string_view id) {
    auto connection = TRY(pool.acquire());
    auto statement =
        TRY(connection->prepare(fmt::format("SELECT {} FROM templates WHERE id = ?1", kColumns)));
    TRY(statement.bind_all(id));
    return statement.fetch_one(models::TemplateModel::from_row);
}

// One write on a borrowed connection; the number of changed rows.
Result<int64_t> write(const Pool& pool, std::string_view sql, auto... args) {
    auto connection = TRY(pool.acquire());
    return connection->execute(sql, args...);
}

}  // namespace

Result<models::TemplateModel> TemplateRepository::get(const Pool& pool, std::string_view id) {
    detail::log_info(kTarget, "Getting template: {}", id);
    auto found = read_one(pool, id);
    if (!found) {
        detail::log_error(kTarget, "Failed to get template '{}': {}", id, found.error());
        return error(not_found(id));
    }
    return found;
}

Result<bool> TemplateRepository::exists(const Pool& pool, std::string_view id) {
    auto counted = [&]() -> Result<int64_t> {
        auto connection = TRY(pool.acquire());
        auto statement =
            TRY(connection->prepare("SELECT COUNT(*) AS n FROM templates WHERE id = ?1"));
        TRY(statement.bind_all(id));
        return statement.fetch_one([](const Row& row) { return row.get<int64_t>("n"); });
    }();
    if (!counted) {
        detail::log_error(kTarget, "Failed to check template existence: {}", counted.error());
        return error(std::string("Unable to check template. Please try again."));
    }
    return *counted > 0;
}

Result<std::vector<models::TemplateModel>> TemplateRepository::list(const Pool& pool) {
    detail::log_info(kTarget, "Listing all templates");
    auto listed = [&]() -> Result<std::vector<models::TemplateModel>> {
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare(
            fmt::format("SELECT {} FROM templates ORDER BY is_favorite DESC, is_builtin DESC, "
                        "created_at DESC",
                        kColumns)));
        return statement.fetch_all(models::TemplateModel::from_row);
    }();
    if (!listed) {
        detail::log_error(kTarget, "Failed to list templates: {}", listed.error());
        return error(std::string("Unable to load templates. Please restart the app."));
    }
    return listed;
}

Result<models::TemplateModel> TemplateRepository::create(const Pool& pool, std::string_view id,
                                                         std::string_view name,
                                                         std::string_view description,
                                                         std::string_view content,
                                                         bool is_builtin) {
    detail::log_info(kTarget, "Creating template: {} ({})", name, id);
    std::string now = format_rfc3339(now_utc());
    auto inserted = write(pool,
                          "INSERT INTO templates (id, name, description, content, is_builtin, "
                          "is_favorite, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, "
                          "?6, ?6)",
                          id, name, description, content, int64_t(is_builtin ? 1 : 0), now);
    if (!inserted) {
        detail::log_error(kTarget, "Failed to create template '{}': {}", id, inserted.error());
        if (inserted.error().find("UNIQUE") != std::string::npos)
            return error(fmt::format("UNIQUE constraint failed: template '{}' already exists", id));
        return error(std::string("Unable to create template. Please try again."));
    }
    return get(pool, id);
}

Result<models::TemplateModel> TemplateRepository::update(const Pool& pool, std::string_view id,
                                                         std::string_view name,
                                                         std::string_view description,
                                                         std::string_view content) {
    detail::log_info(kTarget, "Updating template: {}", id);
    auto changed = write(pool,
                         "UPDATE templates SET name = ?1, description = ?2, content = ?3, "
                         "updated_at = ?4 WHERE id = ?5",
                         name, description, content, format_rfc3339(now_utc()), id);
    if (!changed) {
        detail::log_error(kTarget, "Failed to update template '{}': {}", id, changed.error());
        return error(std::string("Unable to update template. Please try again."));
    }
    if (*changed == 0) return error(not_found(id));
    return get(pool, id);
}

Result<void> TemplateRepository::remove(const Pool& pool, std::string_view id) {
    detail::log_info(kTarget, "Deleting template: {}", id);
    auto removed = write(pool, "DELETE FROM templates WHERE id = ?1", id);
    if (!removed) {
        detail::log_error(kTarget, "Failed to delete template '{}': {}", id, removed.error());
        return error(std::string("Unable to delete template. Please try again."));
    }
    if (*removed == 0) return error(not_found(id));
    return {};
}

Result<void> TemplateRepository::set_favorite(const Pool& pool, std::string_view id,
                                              bool is_favorite) {
    detail::log_info(kTarget, "Setting template '{}' favorite status to: {}", id, is_favorite);
    auto changed = write(pool, "UPDATE templates SET is_favorite = ?1 WHERE id = ?2",
                         int64_t(is_favorite ? 1 : 0), id);
    if (!changed) {
        detail::log_error(kTarget, "Failed to set favorite for template '{}': {}", id,
                          changed.error());
        return error(std::string("Unable to update favorite status. Please try again."));
    }
    if (*changed == 0) return error(not_found(id));
    return {};
}

size_t TemplateRepository::seed_builtins(const Pool& pool, const std::vector<TemplateSeed>& seeds) {
    detail::log_info(kTarget, "Seeding built-in templates (idempotent, with auto-update)");
    size_t inserted = 0;
    size_t updated = 0;
    for (const auto& seed : seeds) {
        auto stored = get(pool, seed.id);
        if (!stored) {
            auto created = create(pool, seed.id, seed.name, seed.description, seed.content, true);
            if (created) {
                detail::log_info(kTarget, "✓ Seeded built-in template: {}", seed.id);
                ++inserted;
            } else {
                detail::log_error(kTarget, "✗ Failed to seed template '{}': {}", seed.id,
                                  created.error());
            }
            continue;
        }
        if (stored->content == seed.content && stored->name == seed.name &&
            stored->description == seed.description) {
            detail::log_info(kTarget, "Template '{}' already up-to-date, skipping", seed.id);
            continue;
        }
        auto rewritten = update(pool, seed.id, seed.name, seed.description, seed.content);
        if (rewritten) {
            detail::log_info(kTarget, "✓ Updated built-in template: {}", seed.id);
            ++updated;
        } else {
            detail::log_error(kTarget, "✗ Failed to update template '{}': {}", seed.id,
                              rewritten.error());
        }
    }
    detail::log_info(kTarget, "Seeded {} new built-in templates, updated {} existing templates",
                     inserted, updated);
    return inserted + updated;
}

}  // namespace database::repositories
