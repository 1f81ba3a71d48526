#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace app_context {

// A shell-style glob over a whole text: `*` any run of characters, `?` one character,
// `[abc]`, `[a-z]` and `[!a-z]` one character of (or not of) a class, `\x` the character x.
// Used for window and webview labels, remote URLs and path components.
// Thread-safety: immutable after parse; any thread.
class GlobPattern {
public:
    // Errors: "invalid glob pattern `<text>`: <cause>" for an unclosed class or a trailing `\`.
    [[nodiscard]] static Result<GlobPattern> parse(std::string_view text);

    bool matches(std::string_view text) const;
    const std::string& text() const { return m_text; }

private:
    explicit GlobPattern(std::string text) : m_text(std::move(text)) {}

    std::string m_text;
};

}  // namespace app_context
