#include "database/connection.h"

#include <sqlite3.h>
#include <unicode/ucasemap.h>

#include <iterator>
#include <list>
#include <memory>
#include <thread>
#include <unordered_map>

#include <fmt/core.h>

#include "database/errors.h"

namespace database {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr size_t kStatementCacheSize = 100;

std::string message_of(sqlite3* db) {
    return errors::database(sqlite3_errmsg(db));
}

// unicode_lower(text): full Unicode lower case (ICU, root locale), so a column compares with a
// query lowered the same way; SQLite's own LOWER folds ASCII letters only. NULL stays NULL.
void unicode_lower(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    std::string_view text(bytes ? bytes : "", size_t(sqlite3_value_bytes(values[0])));
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    std::string lowered(text);
    if (ascii) {
        for (auto& c : lowered)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        sqlite3_result_text(context, lowered.data(), int(lowered.size()), SQLITE_TRANSIENT);
        return;
    }
    // One case map per thread, made on first use; works on the UTF-8 bytes directly.
    thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(ucasemap_open("", 0, &status),
                                                                    ucasemap_close);
    }();
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = map ? ucasemap_utf8ToLower(map.get(), lowered.data(), int32_t(lowered.size()),
                                                text.data(), int32_t(text.size()), &status)
                         : 0;
    if (map && status == U_BUFFER_OVERFLOW_ERROR) {
        lowered.resize(size_t(length));
        status = U_ZERO_ERROR;
        length = ucasemap_utf8ToLower(map.get(), lowered.data(), length, text.data(),
                                      int32_t(text.size()), &status);
    }
    if (!map || U_FAILURE(status)) {
        // Cannot fold: the text is compared as it is.
        sqlite3_result_text(context, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return;
    }
    sqlite3_result_text(context, lowered.data(), length, SQLITE_TRANSIENT);
}

const char* storage_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

}  // namespace

// Least-recently-used prepared statements keyed by their SQL text.
struct Connection::Cache {
    struct Entry {
        sqlite3_stmt* statement;
        bool in_use;
        std::list<std::string>::iterator order;
    };
    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> order;  // front: most recently used
};

// ---- Row

Result<int> Row::index_of(std::string_view column) const {
    int count = sqlite3_column_count(m_statement);
    for (int i = 0; i < count; ++i) {
        if (column == sqlite3_column_name(m_statement, i)) return i;
    }
    return error(errors::column_not_found(column));
}

namespace {

// Reads column `i` of `statement` as T, NULL excluded (the caller has checked it).
template <class T>
Result<T> read_value(sqlite3_stmt* statement, int i, std::string_view column) {
    int type = sqlite3_column_type(statement, i);
    auto mismatch = [&](const char* wanted) {
        return error(errors::column_decode(
            column,
            fmt::format("mismatched types; expected {}, found {}", wanted, storage_name(type))));
    };
    if constexpr (std::is_same_v<T, std::string>) {
        if (type != SQLITE_TEXT) return mismatch("TEXT");
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        return std::string(text, size_t(sqlite3_column_bytes(statement, i)));
    } else if constexpr (std::is_same_v<T, UtcTime>) {
        if (type != SQLITE_TEXT) return mismatch("TEXT");
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        auto parsed =
            parse_utc_time(std::string_view(text, size_t(sqlite3_column_bytes(statement, i))));
        if (!parsed) return error(errors::column_decode(column, parsed.error()));
        return *parsed;
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t>) {
        if (type != SQLITE_INTEGER) return mismatch("INTEGER");
        return T(sqlite3_column_int64(statement, i));
    } else if constexpr (std::is_same_v<T, int32_t>) {
        if (type != SQLITE_INTEGER) return mismatch("INTEGER");
        int64_t value = sqlite3_column_int64(statement, i);
        if (value < INT32_MIN || value > INT32_MAX)
            return error(errors::column_decode(column, "integer out of range for i32"));
        return int32_t(value);
    } else if constexpr (std::is_same_v<T, double>) {
        if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return mismatch("REAL");
        return sqlite3_column_double(statement, i);
    } else if constexpr (std::is_same_v<T, std::vector<std::byte>>) {
        if (type != SQLITE_BLOB) return mismatch("BLOB");
        auto bytes = static_cast<const std::byte*>(sqlite3_column_blob(statement, i));
        return std::vector<std::byte>(bytes, bytes + sqlite3_column_bytes(statement, i));
    } else {
        static_assert(sizeof(T) == 0, "unsupported column type");
    }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

}  // namespace

template <class T>
Result<T> Row::get(std::string_view column) const {
    int i = TRY(index_of(column));
    bool is_null = sqlite3_column_type(m_statement, i) == SQLITE_NULL;
    if constexpr (IsOptional<T>::value) {
        if (is_null) return T{};
        return T(TRY(read_value<typename IsOptional<T>::Inner>(m_statement, i, column)));
    } else {
        if (is_null) return error(errors::column_decode(column, "unexpected null"));
        return read_value<T>(m_statement, i, column);
    }
}

template Result<std::string> Row::get(std::string_view) const;
template Result<std::optional<std::string>> Row::get(std::string_view) const;
template Result<bool> Row::get(std::string_view) const;
template Result<std::optional<bool>> Row::get(std::string_view) const;
template Result<int32_t> Row::get(std::string_view) const;
template Result<int64_t> Row::get(std::string_view) const;
template Result<std::optional<int64_t>> Row::get(std::string_view) const;
template Result<double> Row::get(std::string_view) const;
template Result<std::optional<double>> Row::get(std::string_view) const;
template Result<std::vector<std::byte>> Row::get(std::string_view) const;
template Result<std::optional<std::vector<std::byte>>> Row::get(std::string_view) const;
template Result<UtcTime> Row::get(std::string_view) const;
template Result<std::optional<UtcTime>> Row::get(std::string_view) const;

// ---- Statement

Statement::Statement(Connection& connection, sqlite3_stmt* statement, bool cached)
    : m_connection(&connection), m_statement(statement), m_cached(cached) {}

Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection), m_statement(other.m_statement), m_cached(other.m_cached) {
    other.m_statement = nullptr;
}

Statement::~Statement() {
    if (!m_statement) return;
    if (m_cached) {
        m_connection->give_back(m_statement);
    } else {
        sqlite3_finalize(m_statement);
    }
}

std::string Statement::last_error() const {
    return m_connection->last_error();
}
std::string Statement::not_found_text() {
    return errors::row_not_found();
}

Result<void> Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        return error(last_error());
    return {};
}
Result<void> Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK) return error(last_error());
    return {};
}
Result<void> Statement::bind(int index, double value) {
    if (sqlite3_bind_double(m_statement, index, value) != SQLITE_OK) return error(last_error());
    return {};
}
Result<void> Statement::bind(int index, std::span<const std::byte> bytes) {
    if (sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        return error(last_error());
    return {};
}
Result<void> Statement::bind(int index, std::nullopt_t) {
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK) return error(last_error());
    return {};
}

Result<bool> Statement::step() {
    int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    std::string message = last_error();
    sqlite3_reset(m_statement);
    return error(std::move(message));
}

Result<void> Statement::reset() {
    if (sqlite3_reset(m_statement) != SQLITE_OK) return error(last_error());
    return {};
}

Result<int64_t> Statement::execute() {
    while (TRY(step())) {
    }
    return sqlite3_changes64(m_connection->handle());
}

// ---- Connection

Connection::Connection(sqlite3* db)
    : m_db(db), m_cache(std::make_unique<Cache>()), m_opened_at(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    for (auto& [sql, entry] : m_cache->entries) sqlite3_finalize(entry.statement);
    sqlite3_close_v2(m_db);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    int code =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        std::string message = db ? message_of(db) : errors::database(sqlite3_errstr(code));
        sqlite3_close_v2(db);
        return error(std::move(message));
    }
    std::unique_ptr<Connection> connection(new Connection(db));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    TRY(connection->execute_batch("PRAGMA foreign_keys = ON"));
    if (sqlite3_create_function_v2(db, "unicode_lower", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   unicode_lower, nullptr, nullptr, nullptr) != SQLITE_OK)
        return error(message_of(db));
    return connection;
}

Result<void> Connection::create_file(const std::string& path) {
    sqlite3* db = nullptr;
    int code =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<Connection> connection;
    if (code != SQLITE_OK) {
        std::string message = db ? message_of(db) : errors::database(sqlite3_errstr(code));
        sqlite3_close_v2(db);
        return error(std::move(message));
    }
    connection.reset(new Connection(db));
    return connection->execute_batch("PRAGMA journal_mode = WAL");
}

std::string Connection::last_error() const {
    return errors::database(
        fmt::format("(code: {}) {}", sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db)));
}

errors::Kind Connection::last_error_kind() const {
    return errors::kind_of(sqlite3_extended_errcode(m_db));
}

Result<bool> Connection::checkpoint_truncate() {
    // No busy handler meanwhile: a writer or reader in the way ends the attempt at once, and
    // a writer that comes along waits only while the log is reset.
    sqlite3_busy_timeout(m_db, 0);
    int log_frames = 0;
    int copied = 0;
    int code =
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied);
    if (code == SQLITE_OK && copied == log_frames) {
        code = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                         &copied);
    }
    std::string failure = code == SQLITE_OK || (code & 0xff) == SQLITE_BUSY ? "" : last_error();
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (!failure.empty()) return error(std::move(failure));
    return code == SQLITE_OK && log_frames == 0;
}

bool Connection::is_autocommit() const {
    return sqlite3_get_autocommit(m_db) != 0;
}

Result<void> Connection::execute_batch(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string result = errors::database(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        return error(std::move(result));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    std::string key(sql);
    auto found = m_cache->entries.find(key);
    if (found != m_cache->entries.end()) {
        auto& entry = found->second;
        m_cache->order.splice(m_cache->order.begin(), m_cache->order, entry.order);
        if (!entry.in_use) {
            entry.in_use = true;
            return Statement(*this, entry.statement, true);
        }
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, key.data(), int(key.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK)
        return error(last_error());
    // The same text already running on this connection (a nested use): a one-off copy.
    if (found != m_cache->entries.end()) return Statement(*this, statement, false);
    if (m_cache->entries.size() >= kStatementCacheSize) {
        // Evict the least recently used statement that is not running.
        for (auto it = m_cache->order.rbegin(); it != m_cache->order.rend(); ++it) {
            auto victim = m_cache->entries.find(*it);
            if (victim->second.in_use) continue;
            sqlite3_finalize(victim->second.statement);
            m_cache->order.erase(std::next(it).base());
            m_cache->entries.erase(victim);
            break;
        }
    }
    m_cache->order.push_front(key);
    m_cache->entries.emplace(key, Cache::Entry{statement, true, m_cache->order.begin()});
    return Statement(*this, statement, true);
}

void Connection::give_back(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (auto& [sql, entry] : m_cache->entries) {
        if (entry.statement == statement) {
            entry.in_use = false;
            return;
        }
    }
}

// ---- Transaction

Result<Transaction> Transaction::begin(Connection& connection) {
    // The write lock is taken before the first read. A deferred transaction that reads first
    // has to upgrade later, and SQLite refuses that at once, without the busy timeout, when
    // another connection writes or has written since the read began.
    constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(20),
                                                     std::chrono::milliseconds(80),
                                                     std::chrono::milliseconds(320)};
    for (size_t attempt = 0;; ++attempt) {
        int code = sqlite3_exec(connection.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) return Transaction(connection);
        if ((code & 0xff) != SQLITE_BUSY || attempt == std::size(kPauses))
            return error(connection.last_error());
        // Past the busy timeout: a writer held the lock that long. A little later, again.
        std::this_thread::sleep_for(kPauses[attempt]);
    }
}

Result<Transaction> Transaction::begin_read(Connection& connection) {
    TRY(connection.execute_batch("BEGIN"));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_connection(other.m_connection), m_open(other.m_open) {
    other.m_open = false;
}

Transaction::~Transaction() {
    if (m_open) (void)rollback();
}

Result<void> Transaction::commit() {
    m_open = false;
    auto committed = m_connection->execute_batch("COMMIT");
    // A failed COMMIT can leave the transaction open; end it so the connection is clean.
    if (!committed && !m_connection->is_autocommit()) (void)m_connection->execute_batch("ROLLBACK");
    return committed;
}

Result<void> Transaction::rollback() {
    m_open = false;
    if (m_connection->is_autocommit()) return {};
    return m_connection->execute_batch("ROLLBACK");
}

}  // namespace database
