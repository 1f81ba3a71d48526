#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "api/school/pull_page.h"
#include "database/forward.h"
#include "result.h"

// The school sync import of one pulled page and the sign-out wipe. Blocking.
namespace api::school {

struct ImportOutcome {
    std::uint64_t imported = 0;  // rows processed, skipped clashes included
    bool empty = true;           // all eight lists were empty: nothing ran
};

// Merges the page in one transaction, last writer wins by updated_at (strictly greater, as
// text, after pulled timestamps are written in the stored form). A pulled class whose folder
// has another local class, or a term whose school and label a local term holds, is skipped
// with a warning; an exception that a newer local one of its slot outranks is skipped. Any
// other failing row rolls the page back. Errors: "{kind} {id} failed: {cause}", or the
// database error of the transaction.
[[nodiscard]] Result<ImportOutcome> import_page(const database::Pool& pool,
                                                const SchoolSyncPullData& page);

// The event's payload: the eight list lengths.
nlohmann::ordered_json imported_counts(const SchoolSyncPullData& page);

// Deletes classes with their exceptions and alarms, transcripts, meetings (and what cascades
// from them) and folders in one transaction; the catalogue stays. Errors: "{statement} failed:
// {cause}", or the transaction's database error.
[[nodiscard]] Result<void> clear_local_db(const database::Pool& pool);

}  // namespace api::school
