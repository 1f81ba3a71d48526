#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/dates.h"
#include "database/errors.h"
#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace database {

class Connection;

// One result row of a running statement; columns are found by name. Valid until the
// statement steps again. Readers report a missing column, a NULL in a required field or
// a storage class that does not fit, naming the column.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : m_statement(statement) {}

    // Supported: std::string, bool, int32_t, int64_t, double, std::vector<std::byte>,
    // UtcTime (by the timestamp reading rule), and std::optional of each (NULL is empty).
    template <class T>
    [[nodiscard]] Result<T> get(std::string_view column) const;

private:
    Result<int> index_of(std::string_view column) const;
    sqlite3_stmt* m_statement;
};

// A prepared statement, usually borrowed from its connection's cache and handed back
// (reset, bindings cleared) when it dies. Lifetime: within its Connection's.
// Thread-safety: one thread at a time, like its connection.
class Statement {
public:
    Statement(Connection& connection, sqlite3_stmt* statement, bool cached);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds the arguments to ?1, ?2, ... in order.
    template <class... Args>
    [[nodiscard]] Result<void> bind_all(const Args&... args) {
        int index = 0;
        Result<void> result;
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    [[nodiscard]] Result<void> bind(int index, std::string_view text);
    [[nodiscard]] Result<void> bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    [[nodiscard]] Result<void> bind(int index, const char* text) {
        return bind(index, std::string_view(text));
    }
    [[nodiscard]] Result<void> bind(int index, int64_t value);
    [[nodiscard]] Result<void> bind(int index, int value) { return bind(index, int64_t(value)); }
    [[nodiscard]] Result<void> bind(int index, bool value) { return bind(index, int64_t(value)); }
    [[nodiscard]] Result<void> bind(int index, double value);
    [[nodiscard]] Result<void> bind(int index, std::span<const std::byte> bytes);
    [[nodiscard]] Result<void> bind(int index, const std::vector<std::byte>& bytes) {
        return bind(index, std::span<const std::byte>(bytes));
    }
    [[nodiscard]] Result<void> bind(int index, std::nullopt_t);
    template <class T>
    [[nodiscard]] Result<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }

    // Steps once: true when a row is ready in row().
    [[nodiscard]] Result<bool> step();
    Row row() const { return Row(m_statement); }

    // Runs to the end and returns the number of rows the statement changed.
    [[nodiscard]] Result<int64_t> execute();

    // The first row read by `reader`, or empty when the query yields none. The statement is
    // reset after that row, so it holds no read transaction open on its connection.
    template <class Reader>
    auto fetch_optional(Reader reader)
        -> Result<std::optional<typename std::invoke_result_t<Reader, const Row&>::value_type>> {
        if (!TRY(step())) return std::nullopt;
        auto value = reader(row());
        TRY(reset());
        return TRY(std::move(value));
    }
    // The first row, or the row-not-found error.
    template <class Reader>
    auto fetch_one(Reader reader)
        -> Result<typename std::invoke_result_t<Reader, const Row&>::value_type> {
        auto found = TRY(fetch_optional(reader));
        if (!found) return error(not_found_text());
        return std::move(*found);
    }
    // Every row; one that fails to read fails the whole query.
    template <class Reader>
    auto fetch_all(Reader reader)
        -> Result<std::vector<typename std::invoke_result_t<Reader, const Row&>::value_type>> {
        std::vector<typename std::invoke_result_t<Reader, const Row&>::value_type> rows;
        while (TRY(step())) rows.push_back(TRY(reader(row())));
        return rows;
    }

    // Ends the run early: the statement's read (or write) is finished and can run again.
    // Errors: a failure the statement's end reports (a write's commit in autocommit mode).
    [[nodiscard]] Result<void> reset();

private:
    static std::string not_found_text();
    std::string last_error() const;

    Connection* m_connection;
    sqlite3_stmt* m_statement;
    bool m_cached;
};

// One open SQLite connection with the settings every connection of the pool gets:
// foreign keys on, 5 s busy timeout, a cache of 100 prepared statements, and the SQL function
// unicode_lower(text) (full Unicode lower case).
// Lifetime: owned by the pool (or a caller), closed when destroyed.
// Thread-safety: one thread at a time.
class Connection {
public:
    // Opens an existing file; never creates one. Errors: "error returned from database: ...".
    [[nodiscard]] static Result<std::unique_ptr<Connection>> open(const std::string& path);
    // Creates a new database file in write-ahead-log mode and closes it again.
    [[nodiscard]] static Result<void> create_file(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a script of one or more statements.
    [[nodiscard]] Result<void> execute_batch(std::string_view sql);
    // A prepared statement for `sql`, from the cache when it was prepared before.
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // Prepares, binds and runs `sql`; returns the number of changed rows.
    template <class... Args>
    [[nodiscard]] Result<int64_t> execute(std::string_view sql, const Args&... args) {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(args...));
        return statement.execute();
    }
    // The same, with the failure's kind beside its text (the text is execute's).
    template <class... Args>
    [[nodiscard]] std::expected<int64_t, errors::Error> execute_with_kind(std::string_view sql,
                                                                          const Args&... args) {
        // Each kind is read right after its failure, while the statement is still held: a
        // failed step has just handed its result code to the connection.
        auto failed = [this](std::string message) {
            return std::unexpected(errors::Error{last_error_kind(), std::move(message)});
        };
        auto statement = prepare(sql);
        if (!statement) return failed(std::move(statement).error());
        if (auto bound = statement->bind_all(args...); !bound) return failed(bound.error());
        auto changed = statement->execute();
        if (!changed) return failed(changed.error());
        return *changed;
    }

    // Copies the write-ahead log into the database file and empties the log, without waiting
    // for anyone: while another connection reads from the log or writes, it copies what it can
    // and answers false. True when the log was emptied.
    [[nodiscard]] Result<bool> checkpoint_truncate();

    // True outside an explicit transaction.
    bool is_autocommit() const;
    std::chrono::steady_clock::time_point opened_at() const { return m_opened_at; }
    sqlite3* handle() const { return m_db; }
    // The current error as "error returned from database: (code: {extended code}) {message}".
    std::string last_error() const;
    // The kind of the current error.
    errors::Kind last_error_kind() const;

private:
    friend class Statement;
    struct Cache;
    explicit Connection(sqlite3* db);
    void give_back(sqlite3_stmt* statement);

    sqlite3* m_db;
    std::unique_ptr<Cache> m_cache;
    std::chrono::steady_clock::time_point m_opened_at;
};

// An explicit transaction on one connection; rolled back when dropped uncommitted.
// Thread-safety: one thread at a time.
class Transaction {
public:
    // A write transaction: it takes the database's write lock at once (BEGIN IMMEDIATE),
    // waiting through the busy timeout and then a few more times with growing pauses.
    // Errors: SQLite's busy error once those tries are spent, or the BEGIN's own error.
    [[nodiscard]] static Result<Transaction> begin(Connection& connection);
    // A read transaction: one snapshot for several queries; it takes no lock up front and
    // must not write.
    [[nodiscard]] static Result<Transaction> begin_read(Connection& connection);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    [[nodiscard]] Result<void> commit();
    [[nodiscard]] Result<void> rollback();
    Connection& connection() { return *m_connection; }

private:
    explicit Transaction(Connection& connection) : m_connection(&connection) {}
    Connection* m_connection;
    bool m_open = true;
};

}  // namespace database
