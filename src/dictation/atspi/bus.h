#pragma once

#include <optional>
#include <string>

#include <gio/gio.h>

#include "dictation/atspi/focus_memory.h"

// What the context reader and the focus follower share of the accessibility bus.
namespace dictation::atspi {

// The accessibility bus's address: as the environment gives it, else as the session bus's
// launcher answers. None without a session bus: nothing is started to get one.
std::optional<std::string> accessibility_bus_address();

// A private connection to the bus at `address`; null with `error` set on failure.
GDBusConnection* connect_to(const std::string& address, std::string& error);

// The element with the focus in an active window of any application, now (the reader's
// limits apply).
std::optional<ElementRef> read_focused_element();

}  // namespace dictation::atspi
