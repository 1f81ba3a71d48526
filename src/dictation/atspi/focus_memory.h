#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

// The last element each application on the accessibility bus reported focused. A key grab
// takes the keyboard focus away from the user's field while the key is held, and the field
// reports it lost: the element it was is still what the user works in. Only bus names and
// object paths are kept, never a text. Thread-safety: none; the owner locks.
namespace dictation::atspi {

// One element on the accessibility bus: its application's bus name and its object path.
struct ElementRef {
    std::string bus_name;
    std::string path;
    bool operator==(const ElementRef&) const = default;
};

class FocusMemory {
public:
    // A signal of the element `path` of the application `bus_name`: a gained focus is
    // remembered; a lost one is not a new focus and changes nothing.
    void on_event(std::string_view bus_name, std::string_view path, std::string_view interface,
                  std::string_view member, std::string_view detail, std::int32_t detail1);
    // The bus's NameOwnerChanged: an application that left takes its element with it.
    void on_name_owner_changed(std::string_view name, std::string_view new_owner);
    // What was focused before any event came, for an application with nothing remembered.
    void seed(const ElementRef& element);
    void clear();

    // The most recently focused element among these applications.
    std::optional<ElementRef> latest_of(std::span<const std::string> bus_names) const;

private:
    void remember(std::string_view bus_name, std::string_view path);

    struct Entry {
        std::string path;
        std::uint64_t order = 0;
    };
    std::unordered_map<std::string, Entry> m_by_application;
    std::uint64_t m_next = 1;
};

}  // namespace dictation::atspi
