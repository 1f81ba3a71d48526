#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The application in front when a session started; the paste goes back to it.
namespace dictation {

struct PasteTarget {
    std::int32_t pid = 0;                  // 0: none known
    std::optional<std::string> name;       // display name (desktop entry), else the class
    std::optional<std::string> bundle_id;  // the window's WM_CLASS class
    std::uint64_t window = 0;              // the X11 window, 0 when none
    bool operator==(const PasteTarget&) const = default;
};

}  // namespace dictation
