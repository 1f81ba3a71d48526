#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "database/dates.h"
#include "ipc/forward.h"
#include "runtime/task.h"

// Time as the reminders and the briefing see it: the UTC instant, the machine's local calendar
// date and wall-clock hour, and waiting. Tests manage a clock of their own (a managed state of
// type Clock) and move it forward by hand.
// Thread-safety: any thread.
namespace action_items {

class Clock {
public:
    virtual ~Clock() = default;
    virtual database::UtcTime now_utc() = 0;
    virtual runtime::Task<void> sleep(std::chrono::milliseconds duration) = 0;

    // "YYYY-MM-DD" of `time` in the machine's zone (TZ).
    static std::string local_date(database::UtcTime time);
    // The wall-clock hour of `time` in the machine's zone, 0 to 23.
    static int local_hour(database::UtcTime time);

    std::string today() { return local_date(now_utc()); }
    int hour() { return local_hour(now_utc()); }
};

// The system clock and the runtime's timers.
class SystemClock final : public Clock {
public:
    database::UtcTime now_utc() override;
    runtime::Task<void> sleep(std::chrono::milliseconds duration) override;
};

// The application's managed clock, or the system clock when none is managed.
std::shared_ptr<Clock> clock_of(const ipc::AppHandle& app);

}  // namespace action_items
