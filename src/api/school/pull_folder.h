#pragma once

#include "api/school/pull_page.h"
#include "result.h"

namespace database {
class Transaction;
}

namespace cloud_sync {

// Writes one pulled folder in the caller's transaction (nothing is committed here). A local
// folder with the same tag under another id is first moved onto the pulled id, with its
// classes and meetings; then the row is inserted, or replaced when the pulled updated_at is
// greater. An absent created_at or updated_at takes the current time. Errors: the first
// failing statement's database error.
[[nodiscard]] Result<void> upsert_folder(database::Transaction& transaction,
                                         const PullFolder& folder);

}  // namespace cloud_sync
