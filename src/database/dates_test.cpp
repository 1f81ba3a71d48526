#include "database/dates.h"

#include <gtest/gtest.h>

namespace database {
namespace {

// 2026-03-05T14:07:09Z and sub-second offsets from it.
UtcTime base() {
    auto parsed = parse_utc_time("2026-03-05T14:07:09Z");
    EXPECT_TRUE(parsed.has_value());
    return *parsed;
}

TEST(Dates, ReadsEveryStoredForm) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    struct Case {
        const char* text;
        nanoseconds from_base;
    };
    const Case cases[] = {
        {"2026-03-05T14:07:09+00:00", {}},
        {"2026-03-05T14:07:09.123+00:00", milliseconds(123)},
        {"2026-03-05T14:07:09.123456+00:00", nanoseconds(123456000)},
        {"2026-03-05T14:07:09.123456789+00:00", nanoseconds(123456789)},
        {"2026-03-05 14:07:09.123456", nanoseconds(123456000)},  // naive
        {"2026-03-05 14:07:09", {}},                             // SQLite
        {"2026-03-05 14:07", -std::chrono::seconds(9)},
        {"2026-03-05 14:07Z", -std::chrono::seconds(9)},
        {"2026-03-05 16:07+02:00", -std::chrono::seconds(9)},
        {"2026-03-05 14:07:09.5Z", milliseconds(500)},
        {"2026-03-05 09:07:09-05:00", {}},
        {"2026-03-05T14:07", -std::chrono::seconds(9)},
        {"2026-03-05T14:07Z", -std::chrono::seconds(9)},
        {"2026-03-05T14:37+00:30", -std::chrono::seconds(9)},
        {"2026-03-05T14:07:09", {}},
        {"2026-03-05T14:07:09.000Z", {}},
        {"2026-03-06T00:07:09+10:00", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_utc_time(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, base() + c.from_base);
    }
}

TEST(Dates, RefusesOtherText) {
    for (const char* text : {"", "2026-03-05", "2026-13-05 10:00:00", "2026-02-30 10:00:00",
                             "2026-03-05 24:00:00", "2026-03-05 10:00:00 UTC",
                             "2026-03-05T10:00:00+0100", "05/03/2026 10:00", "2026-03-05 10"}) {
        SCOPED_TRACE(text);
        auto parsed = parse_utc_time(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), std::string("invalid timestamp: ") + text);
    }
}

TEST(Dates, WritesFewestExactFractionDigits) {
    using std::chrono::nanoseconds;
    struct Case {
        nanoseconds from_base;
        const char* rfc3339;
        const char* z_form;
        const char* naive;
    };
    const Case cases[] = {
        {nanoseconds(0), "2026-03-05T14:07:09+00:00", "2026-03-05T14:07:09Z",
         "2026-03-05 14:07:09"},
        {nanoseconds(500'000'000), "2026-03-05T14:07:09.500+00:00", "2026-03-05T14:07:09.500Z",
         "2026-03-05 14:07:09.500"},
        {nanoseconds(123'456'000), "2026-03-05T14:07:09.123456+00:00",
         "2026-03-05T14:07:09.123456Z", "2026-03-05 14:07:09.123456"},
        {nanoseconds(1), "2026-03-05T14:07:09.000000001+00:00", "2026-03-05T14:07:09.000000001Z",
         "2026-03-05 14:07:09.000000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rfc3339);
        UtcTime time = base() + c.from_base;
        EXPECT_EQ(format_rfc3339(time), c.rfc3339);
        EXPECT_EQ(format_rfc3339_z(time), c.z_form);
        EXPECT_EQ(format_naive(time), c.naive);
        EXPECT_EQ(format_sqlite(time), "2026-03-05 14:07:09");
        // Every written form reads back to the same instant (SQLite's drops the fraction).
        EXPECT_EQ(parse_utc_time(format_rfc3339(time)).value(), time);
        EXPECT_EQ(parse_utc_time(format_naive(time)).value(), time);
    }
}

TEST(Dates, UnixMillisAndDatesBeforeEpoch) {
    EXPECT_EQ(unix_millis(parse_utc_time("1970-01-01T00:00:01.250Z").value()), 1250);
    auto early = parse_utc_time("1969-12-31 23:59:59.5").value();
    EXPECT_EQ(format_rfc3339_z(early), "1969-12-31T23:59:59.500Z");
}

}  // namespace
}  // namespace database
