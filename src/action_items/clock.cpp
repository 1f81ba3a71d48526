#include "action_items/clock.h"

#include <ctime>

#include <fmt/core.h>

#include "ipc/app_handle.h"
#include "runtime/runtime.h"

namespace action_items {
namespace {

std::tm local_fields(database::UtcTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    ::localtime_r(&t, &fields);
    return fields;
}

}  // namespace

std::string Clock::local_date(database::UtcTime time) {
    const auto fields = local_fields(time);
    return fmt::format("{:04}-{:02}-{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                       fields.tm_mday);
}

int Clock::local_hour(database::UtcTime time) {
    // The wall-clock field: on a daylight-saving day it differs from the hours since midnight.
    return local_fields(time).tm_hour;
}

database::UtcTime SystemClock::now_utc() {
    return database::now_utc();
}

runtime::Task<void> SystemClock::sleep(std::chrono::milliseconds duration) {
    co_await runtime::sleep(duration);
}

std::shared_ptr<Clock> clock_of(const ipc::AppHandle& app) {
    if (auto managed = app.state<Clock>()) return managed;
    static const auto system = std::make_shared<SystemClock>();
    return system;
}

}  // namespace action_items
