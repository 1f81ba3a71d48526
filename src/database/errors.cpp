#include "database/errors.h"

#include <sqlite3.h>

#include <fmt/core.h>

namespace database::errors {

Kind kind_of(int extended_result_code) {
    switch (extended_result_code) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            return Kind::Unique;
        default:
            return Kind::Other;
    }
}

std::string database(std::string_view sqlite_message) {
    return fmt::format("error returned from database: {}", sqlite_message);
}
std::string io(std::string_view reason) {
    return fmt::format("error communicating with database: {}", reason);
}
std::string configuration(std::string_view message) {
    return fmt::format("error with configuration: {}", message);
}
std::string no_app_data_dir(std::string_view cause) {
    return configuration(fmt::format("failed to get app data dir: {}", cause));
}
std::string invalid_data(std::string_view message) {
    return fmt::format("encountered unexpected or invalid data: {}", message);
}
std::string column_not_found(std::string_view column) {
    return fmt::format("no column found for name: {}", column);
}
std::string column_decode(std::string_view column, std::string_view reason) {
    return fmt::format("error occurred while decoding column \"{}\": {}", column, reason);
}

}  // namespace database::errors
