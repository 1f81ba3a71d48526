#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "result.h"

namespace database {

// A UTC instant with nanosecond precision; the time type of every record.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// The same instant where a record goes to JSON as RFC 3339 text with the suffix Z.
using DateTimeUtc = UtcTime;

// The current time.
[[nodiscard]] UtcTime now_utc();

// 2026-03-05T14:07:09.123456+00:00: 0, 3, 6 or 9 fraction digits, as few as are exact.
[[nodiscard]] std::string format_rfc3339(UtcTime time);
// The same with Z in place of +00:00: the JSON form of DateTimeUtc.
[[nodiscard]] std::string format_rfc3339_z(UtcTime time);
// 2026-03-05 14:07:09.123456: a blank between date and time, no offset.
[[nodiscard]] std::string format_naive(UtcTime time);
// 2026-03-05 14:07:09: SQLite's datetime('now') form, whole seconds.
[[nodiscard]] std::string format_sqlite(UtcTime time);

// Reads a stored timestamp: RFC 3339, the naive form, SQLite's form, and their variants
// with "T" or a blank, with or without seconds and fraction, and no zone, "Z" or ±hh:mm.
// Text without a zone is UTC; an offset is converted to UTC.
// Errors: "invalid timestamp: {text}".
[[nodiscard]] Result<UtcTime> parse_utc_time(std::string_view text);

// Milliseconds since the Unix epoch.
[[nodiscard]] long long unix_millis(UtcTime time);

}  // namespace database
