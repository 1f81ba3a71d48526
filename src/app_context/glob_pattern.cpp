/*
 * Checks whole texts against shell-style glob patterns. GlobPattern::parse rejects unclosed
 * classes and trailing backslashes up front and stores the text unchanged. matches then hands that
 * text to glob_match, which relies on the parse check and does not repeat it. Both steps share
 * class_end, so they always agree on where a class ends.
 */
#include "app_context/glob_pattern.h"

namespace app_context {
namespace {

// Index just past the class that opens at `open` (the '['), or npos when it never closes.
std::size_t class_end(std::string_view pattern, std::size_t open) {
    std::size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == '!') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading ']' is a member
    while (i < pattern.size() && pattern[i] != ']') ++i;
    return i < pattern.size() ? i + 1 : std::string_view::npos;
}

bool class_matches(std::string_view body, char c) {
    bool negate = !body.empty() && body[0] == '!';
    if (negate) body.remove_prefix(1);
    bool found = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A '-' between two members makes a range, while a '-' first or last is literal, so body
        // "a-" matches 'a' and '-'.
        if (i + 2 < body.size() && body[i + 1] == '-') {
            found = found || (c >= body[i] && c <= body[i + 2]);
            i += 2;
        } else {
            found = found || c == body[i];
        }
    }
    return found != negate;
}

// Iterative matcher with one backtrack point for the last `*`: linear in practice.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char c = pattern[p];
            if (c == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (c == '?') {
                ++p, ++t;
                continue;
            }
            if (c == '[') {
                std::size_t end = class_end(pattern, p);
                // parse has already proved the class closes, so end is never npos here. The body
                // drops both brackets, e.g. "[mp]" at p 0 gives end 4 and body "mp".
                if (class_matches(pattern.substr(p + 1, end - p - 2), text[t])) {
                    p = end, ++t;
                    continue;
                }
            } else {
                std::size_t literal = p;
                // parse rejects a trailing backslash, so literal always indexes inside the
                // pattern.
                if (c == '\\') ++literal;
                if (pattern[literal] == text[t]) {
                    p = literal + 1, ++t;
                    continue;
                }
            }
        }
        // On a mismatch the last '*' absorbs one more character and matching restarts just after
        // it; a newer '*' replaces the older restart point. With no '*' seen yet, the text cannot
        // match.
        if (star_p == std::string_view::npos) return false;
        p = star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

Result<GlobPattern> GlobPattern::parse(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 == text.size())
                return error("invalid glob pattern `" + std::string(text) +
                             "`: trailing backslash");
            ++i;
        } else if (text[i] == '[') {
            std::size_t end = class_end(text, i);
            if (end == std::string_view::npos)
                return error("invalid glob pattern `" + std::string(text) + "`: unclosed `[`");
            // Jumps to the class's closing ']' so that the loop's ++i resumes after it; a
            // backslash inside a class is therefore an ordinary member.
            i = end - 1;
        }
    }
    return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view text) const {
    return glob_match(m_text, text);
}

}  // namespace app_context
