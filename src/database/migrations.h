#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace database {

// One forward-only schema migration, run inside its own transaction.
struct Migration {
    int64_t version;               // yyyymmddhhmmss; the list is ordered by it
    std::string_view description;  // the script's name in lower-case words
    std::string_view script;       // one or more SQL statements
};

// The 42 migrations compiled into the program, in ascending version order.
std::span<const Migration> embedded_migrations();

}  // namespace database
