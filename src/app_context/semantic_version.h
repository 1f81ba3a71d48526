#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace app_context {

// A semantic version (major.minor.patch, optional pre-release and build metadata), ordered by
// precedence: build metadata is ignored, a pre-release sorts before its release.
// Thread-safety: a plain value.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // dot-separated identifiers without the leading '-'; empty if none
    std::string build;        // without the leading '+'; empty if none

    // Errors: "invalid semantic version `<text>`: <cause>".
    [[nodiscard]] static Result<SemanticVersion> parse(std::string_view text);

    std::string to_string() const;

    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

}  // namespace app_context
