#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/forward.h"
#include "database/models/template.h"
#include "result.h"

namespace database::repositories {

// A built-in template as seeding writes it: content is the compiled text unchanged.
struct TemplateSeed {
    std::string id;
    std::string name;
    std::string description;
    std::string content;
};

// Summary templates in `templates`. Failures are user-facing sentences; the database
// cause is logged, never returned.
// Thread-safety: any thread.
class TemplateRepository {
public:
    // "Template '{}' not found" when missing or unreadable.
    [[nodiscard]] static Result<models::TemplateModel> get(const Pool& pool, std::string_view id);
    [[nodiscard]] static Result<bool> exists(const Pool& pool, std::string_view id);
    // Favourites first, then built-ins, then newest first.
    [[nodiscard]] static Result<std::vector<models::TemplateModel>> list(const Pool& pool);
    [[nodiscard]] static Result<models::TemplateModel> create(const Pool& pool, std::string_view id,
                                                              std::string_view name,
                                                              std::string_view description,
                                                              std::string_view content,
                                                              bool is_builtin);
    [[nodiscard]] static Result<models::TemplateModel> update(const Pool& pool, std::string_view id,
                                                              std::string_view name,
                                                              std::string_view description,
                                                              std::string_view content);
    // Removes the row whatever its built-in flag; the caller refuses built-ins.
    [[nodiscard]] static Result<void> remove(const Pool& pool, std::string_view id);
    [[nodiscard]] static Result<void> set_favorite(const Pool& pool, std::string_view id,
                                                   bool is_favorite);
    // Inserts missing built-ins and rewrites changed ones, each on its own; returns the
    // number inserted plus the number updated. Never fails as a whole.
    static size_t seed_builtins(const Pool& pool, const std::vector<TemplateSeed>& seeds);
};

}  // namespace database::repositories
