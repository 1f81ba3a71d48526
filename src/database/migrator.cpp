#include "database/migrator.h"

#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <vector>

#include <fmt/core.h>

#include "database/connection.h"

namespace database {
namespace {

Result<void> create_ledger(Connection& connection) {
    auto created = connection.execute_batch(
        fmt::format("CREATE TABLE IF NOT EXISTS {} ("
                    "version BIGINT PRIMARY KEY, "
                    "description TEXT NOT NULL, "
                    "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                    "success BOOLEAN NOT NULL, "
                    "checksum BLOB NOT NULL, "
                    "execution_time BIGINT NOT NULL)",
                    kMigrationLedger));
    if (!created) return error(fmt::format("while executing migrations: {}", created.error()));
    return {};
}

Result<std::optional<int64_t>> first_dirty_version(Connection& connection) {
    auto statement = TRY(connection.prepare(
        fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1",
                    kMigrationLedger)));
    return statement.fetch_optional([](const Row& row) { return row.get<int64_t>("version"); });
}

Result<std::map<int64_t, std::vector<std::byte>>> applied_checksums(Connection& connection) {
    auto statement = TRY(connection.prepare(
        fmt::format("SELECT version, checksum FROM {} ORDER BY version", kMigrationLedger)));
    std::map<int64_t, std::vector<std::byte>> applied;
    while (TRY(statement.step())) {
        auto row = statement.row();
        applied.emplace(TRY(row.get<int64_t>("version")),
                        TRY(row.get<std::vector<std::byte>>("checksum")));
    }
    return applied;
}

Result<void> apply(Connection& connection, const Migration& migration) {
    auto started = std::chrono::steady_clock::now();
    auto checksum = migration_checksum(migration.script);
    auto ledger_error = [](const std::string& cause) {
        return error(fmt::format("while executing migrations: {}", cause));
    };
    auto transaction = Transaction::begin(connection);
    if (!transaction) return ledger_error(transaction.error());
    if (auto ran = connection.execute_batch(migration.script); !ran) {
        return error(
            fmt::format("while executing migration {}: {}", migration.version, ran.error()));
    }
    auto recorded = connection.execute(
        fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                    "VALUES (?1, ?2, TRUE, ?3, -1)",
                    kMigrationLedger),
        migration.version, migration.description,
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(checksum.data()),
                                   checksum.size()));
    if (!recorded) return ledger_error(recorded.error());
    if (auto committed = transaction->commit(); !committed) return ledger_error(committed.error());

    // Outside the transaction: a crash here leaves -1, never a half-applied script.
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    auto timed = connection.execute(
        fmt::format("UPDATE {} SET execution_time = ?1 WHERE version = ?2", kMigrationLedger),
        int64_t(elapsed), migration.version);
    if (!timed) return ledger_error(timed.error());
    return {};
}

}  // namespace

Checksum migration_checksum(std::string_view script) {
    Checksum digest{};
    unsigned int length = 0;
    EVP_Digest(script.data(), script.size(), digest.data(), &length, EVP_sha384(), nullptr);
    return digest;
}

Result<void> run_migrations(Connection& connection, std::span<const Migration> migrations) {
    TRY(create_ledger(connection));
    auto dirty = first_dirty_version(connection);
    if (!dirty) return error(fmt::format("while executing migrations: {}", dirty.error()));
    if (*dirty) {
        return error(fmt::format(
            "migration {} is partially applied; fix the database and remove row {} from the "
            "{} table",
            **dirty, **dirty, kMigrationLedger));
    }
    auto applied = applied_checksums(connection);
    if (!applied) return error(fmt::format("while executing migrations: {}", applied.error()));
    for (const auto& migration : migrations) {
        auto found = applied->find(migration.version);
        if (found == applied->end()) {
            TRY(apply(connection, migration));
            continue;
        }
        auto checksum = migration_checksum(migration.script);
        const auto& stored = found->second;
        if (stored.size() != checksum.size() ||
            !std::equal(checksum.begin(), checksum.end(), stored.begin(),
                        [](uint8_t a, std::byte b) { return a == uint8_t(b); })) {
            return error(fmt::format("migration {} was previously applied but has been modified",
                                     migration.version));
        }
    }
    return {};
}

}  // namespace database
