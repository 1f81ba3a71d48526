#pragma once

#include <string>
#include <string_view>

// The texts of the database layer's errors. Repositories hand them on unchanged; callers
// match on some of them, so the wording is fixed here once.
namespace database::errors {

// What kind of failure SQLite reported, from its extended result code.
enum class Kind {
    Other,
    Unique,  // a UNIQUE or PRIMARY KEY constraint refused the write
};

// A database failure with its kind beside its text; the text is the same one a Result holds.
struct Error {
    Kind kind = Kind::Other;
    std::string message;
};

// The kind of an extended result code.
Kind kind_of(int extended_result_code);

inline constexpr std::string_view kRowNotFound =
    "no rows returned by a query that expected to return at least one row";
inline constexpr std::string_view kPoolTimedOut =
    "pool timed out while waiting for an open connection";

// "error returned from database: {}" around SQLite's own message.
std::string database(std::string_view sqlite_message);
// "error communicating with database: {}" around an operating-system reason.
std::string io(std::string_view reason);
// "error with configuration: {}".
std::string configuration(std::string_view message);
// "error with configuration: failed to get app data dir: {}" around the resolver's cause.
std::string no_app_data_dir(std::string_view cause);
// "encountered unexpected or invalid data: {}": input refused before the database is touched.
std::string invalid_data(std::string_view message);
// "no column found for name: {}".
std::string column_not_found(std::string_view column);
// "error occurred while decoding column \"{}\": {}".
std::string column_decode(std::string_view column, std::string_view reason);
inline std::string row_not_found() {
    return std::string(kRowNotFound);
}

}  // namespace database::errors
