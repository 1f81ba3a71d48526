#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dictation/platform.h"

// The focused text element of the application in front, read through the accessibility bus
// (the AT-SPI protocol over D-Bus): its selection, else its whole text. Password fields are
// never read. Without a session bus or an accessibility bus there is no context, and nothing
// is started. Thread-safety: any thread; one read at a time.
namespace dictation::atspi {

// The element that has the focus in the application `pid` (0: in the active window of any
// application); while a key grab hides it, the element that application last reported
// focused (see focus_follower.h). Each call to a peer may take 1.5 seconds, and a peer that
// runs one out is asked nothing more; the whole read blocks up to 4 seconds. None when nothing
// answers in time.
std::optional<FocusedContext> read_focused_context(std::int32_t pid);

// What the focused element offers, read from it.
struct ElementTexts {
    bool password = false;
    std::optional<std::string> selection;
    std::optional<std::string> value;
};
// The selection when it holds more than white space, else the value on the same test; each
// cut to its last 2000 characters. Password fields give none.
std::optional<FocusedContext> choose_context(const ElementTexts& texts);

}  // namespace dictation::atspi
