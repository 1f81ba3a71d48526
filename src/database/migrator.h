#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "database/migrations.h"
#include "result.h"

namespace database {

class Connection;

// The name of the ledger table that records applied migrations.
inline constexpr std::string_view kMigrationLedger = "_migration_ledger";

using Checksum = std::array<uint8_t, 48>;
// SHA-384 of the script's exact bytes.
Checksum migration_checksum(std::string_view script);

// Applies, in list order, each migration that has no ledger row; each one's script and
// ledger row commit together. Ledger rows of unknown versions are ignored.
// Errors: "migration {} is partially applied; ..." (a ledger row with success false),
// "migration {} was previously applied but has been modified",
// "while executing migration {}: {}", "while executing migrations: {}".
[[nodiscard]] Result<void> run_migrations(Connection& connection,
                                          std::span<const Migration> migrations);

}  // namespace database
