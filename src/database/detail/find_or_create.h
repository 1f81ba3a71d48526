#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "database/connection.h"
#include "database/dates.h"
#include "database/pool.h"
#include "result.h"
#include "utils/uuid.h"

// The find-or-create of the school catalogue's repositories (courses, instructors, terms).
namespace database::detail {

// How a catalogue row is found: the first row `find_sql` answers for (school id, key).
struct CatalogKey {
    std::string_view find_sql;
    const std::string& school_id;
    const std::string& key;
    std::string_view id_prefix;  // a new row's id is "{id_prefix}{uuid}"
};

// The row `key` finds, else `fresh` written as a new row: it gets its id and its creation time,
// then `insert(connection, fresh, created_at_text)` writes it. Both on one connection.
// Errors: the pool's, the statements' and `insert`'s.
template <class Model, class Insert>
Result<Model> find_or_create(const Pool& pool, const CatalogKey& key, Model fresh, Insert insert) {
    auto connection = TRY(pool.acquire());
    {
        auto statement = TRY(connection->prepare(key.find_sql));
        TRY(statement.bind_all(key.school_id, key.key));
        auto found = TRY(statement.fetch_optional(Model::from_row));
        if (found) return std::move(*found);
    }
    fresh.id = std::string(key.id_prefix) + utils::new_uuid();
    fresh.created_at = now_utc();
    fresh.updated_at = fresh.created_at;
    TRY(insert(*connection, fresh, format_rfc3339(fresh.created_at)));
    return fresh;
}

}  // namespace database::detail
