/*
 * Decides which accessibility signals count as a gained focus and keeps, for each application bus
 * name, the last focused path with an ever-rising order number. latest_of compares those numbers
 * across the asked applications, and a name that leaves the bus drops its entry.
 */
#include "dictation/atspi/focus_memory.h"

namespace dictation::atspi {
namespace {

constexpr std::string_view kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr std::string_view kFocusEvents = "org.a11y.atspi.Event.Focus";
constexpr std::string_view kNullPath = "/org/a11y/atspi/null";

}  // namespace

void FocusMemory::on_event(std::string_view bus_name, std::string_view path,
                           std::string_view interface, std::string_view member,
                           std::string_view detail, std::int32_t detail1) {
    // A StateChanged "focused" with detail1 non-zero is a gain and with 0 a loss, which is
    // ignored; every Focus signal is a gain.
    const bool gained = (interface == kObjectEvents && member == "StateChanged" &&
                         detail == "focused" && detail1 != 0) ||
                        (interface == kFocusEvents && member == "Focus");
    if (gained) remember(bus_name, path);
}

void FocusMemory::on_name_owner_changed(std::string_view name, std::string_view new_owner) {
    // An empty new owner means the name left the bus; a change to another owner keeps the entry.
    if (new_owner.empty()) m_by_application.erase(std::string(name));
}

void FocusMemory::seed(const ElementRef& element) {
    // Fills only an application with no entry, so a heard focus always wins over a seed.
    if (!m_by_application.contains(element.bus_name)) remember(element.bus_name, element.path);
}

void FocusMemory::clear() {
    m_by_application.clear();
}

std::optional<ElementRef> FocusMemory::latest_of(std::span<const std::string> bus_names) const {
    std::optional<ElementRef> latest;
    std::uint64_t latest_order = 0;
    for (const auto& name : bus_names) {
        auto found = m_by_application.find(name);
        // Only a strictly greater order replaces the current best. Orders start at 1, so any found
        // entry beats the initial 0; a name listed twice changes nothing.
        if (found == m_by_application.end() || found->second.order <= latest_order) continue;
        latest = ElementRef{name, found->second.path};
        latest_order = found->second.order;
    }
    return latest;
}

void FocusMemory::remember(std::string_view bus_name, std::string_view path) {
    // Only unique names (":1.42") send signals; the null object is no element.
    if (!bus_name.starts_with(':') || path.empty() || path == kNullPath) return;
    // Every stored entry, seeds included, takes the next order. For example, seeding A and then
    // hearing B gives A 1 and B 2, so B is latest.
    m_by_application[std::string(bus_name)] = Entry{std::string(path), m_next++};
}

}  // namespace dictation::atspi
