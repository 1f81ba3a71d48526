#include "database/dates.h"

#include <date/date.h>

#include <fmt/core.h>
#include <charconv>

namespace database {
namespace {

using std::chrono::nanoseconds;

// The fraction as ".ddd", ".dddddd" or ".ddddddddd", or nothing for a whole second.
std::string fraction_digits(nanoseconds fraction) {
    long long ns = fraction.count();
    if (ns == 0) return {};
    if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
    if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
    return fmt::format(".{:09}", ns);
}

std::string format_with(UtcTime time, char separator, bool with_fraction, std::string_view zone) {
    auto day = std::chrono::floor<date::days>(time);
    date::year_month_day ymd{day};
    date::hh_mm_ss<nanoseconds> clock{time - day};
    auto subseconds = clock.subseconds();
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}", int(ymd.year()),
                       unsigned(ymd.month()), unsigned(ymd.day()), separator, clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(),
                       with_fraction ? fraction_digits(subseconds) : std::string(), zone);
}

// A small cursor over the text being parsed.
struct Cursor {
    std::string_view text;
    size_t at = 0;

    bool done() const { return at == text.size(); }
    bool take(char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool digits(size_t count, int& value) {
        if (text.size() - at < count) return false;
        value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[at + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        at += count;
        return true;
    }
};

}  // namespace

UtcTime now_utc() {
    return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

std::string format_rfc3339(UtcTime time) {
    return format_with(time, 'T', true, "+00:00");
}
std::string format_rfc3339_z(UtcTime time) {
    return format_with(time, 'T', true, "Z");
}
std::string format_naive(UtcTime time) {
    return format_with(time, ' ', true, "");
}
std::string format_sqlite(UtcTime time) {
    return format_with(time, ' ', false, "");
}

long long unix_millis(UtcTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// One grammar covers RFC 3339 and every listed strftime form: date, "T" or blank,
// hh:mm, optional :ss with an optional fraction, then nothing, Z or ±hh:mm.
// RFC 3339 also allows lower-case t and z.
Result<UtcTime> parse_utc_time(std::string_view text) {
    auto fail = [&] { return error(fmt::format("invalid timestamp: {}", text)); };
    Cursor in{text};
    int year, month, day, hour, minute, second = 0;
    if (!in.digits(4, year) || !in.take('-') || !in.digits(2, month) || !in.take('-') ||
        !in.digits(2, day))
        return fail();
    if (!in.take('T') && !in.take(' ') && !in.take('t')) return fail();
    if (!in.digits(2, hour) || !in.take(':') || !in.digits(2, minute)) return fail();
    long long fraction_ns = 0;
    if (in.take(':')) {
        if (!in.digits(2, second)) return fail();
        if (in.take('.')) {
            int digits = 0;
            while (!in.done() && in.text[in.at] >= '0' && in.text[in.at] <= '9') {
                if (digits < 9) fraction_ns = fraction_ns * 10 + (in.text[in.at] - '0');
                ++digits;
                ++in.at;
            }
            if (digits == 0) return fail();
            for (int i = digits; i < 9; ++i) fraction_ns *= 10;
        }
    }
    std::chrono::minutes offset{0};
    if (in.take('Z') || in.take('z')) {
    } else if (!in.done()) {
        int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
        int offset_hours, offset_minutes;
        if (sign == 0 || !in.digits(2, offset_hours) || !in.take(':') ||
            !in.digits(2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
            return fail();
        offset = std::chrono::minutes(sign * (offset_hours * 60 + offset_minutes));
    }
    if (!in.done()) return fail();
    date::year_month_day ymd{date::year(year), date::month(unsigned(month)),
                             date::day(unsigned(day))};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return fail();
    UtcTime local = date::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                    std::chrono::seconds(second) + nanoseconds(fraction_ns);
    return local - offset;
}

}  // namespace database
