#pragma once

#include <optional>
#include <span>
#include <string>

#include "dictation/atspi/focus_memory.h"

// Follows the accessibility bus's focus events while on, on a thread of its own: it registers
// for them with the bus's registry (applications send only the events someone listens for)
// and keeps each application's last focused element. Without a bus it tries again every few
// seconds. Thread-safety: any thread.
namespace dictation::atspi {

// Starts or stops following; never blocks. Stopping forgets every element.
void follow_focus(bool on);

// True once the registry took the current follower's events: an application that starts
// after that sends them.
bool is_following_focus();

// The most recently focused element among these applications, while following.
std::optional<ElementRef> remembered_focus(std::span<const std::string> bus_names);

}  // namespace dictation::atspi
