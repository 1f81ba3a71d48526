/*
 * Splits template source into text segments and tag segments for {{ }}, {% %} and {# #}, each
 * tagged with the line it starts on, and then applies whitespace control in a second pass. The
 * scan records "-" and "+" markers as flags and strips them and the delimiters from the content.
 * Quotes inside expression and block tags are skipped, so a closing delimiter inside a string
 * literal does not end the tag. Text segments emptied by trimming are dropped at the end.
 */
#include "ml/gguf/jinja/segments.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace ml::gguf::jinja {

Result<std::vector<Segment>> segment(std::string_view src) {
    std::vector<Segment> out;
    size_t pos = 0;
    int line = 1;
    auto count_lines = [](std::string_view s) {
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    };
    while (pos < src.size()) {
        size_t open = std::string_view::npos;
        // A '{' not followed by '{', '%' or '#' stays part of the text.
        for (size_t at = src.find('{', pos); at != std::string_view::npos;
             at = src.find('{', at + 1))
            if (at + 1 < src.size() &&
                (src[at + 1] == '{' || src[at + 1] == '%' || src[at + 1] == '#')) {
                open = at;
                break;
            }
        std::string_view text =
            src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
        if (!text.empty()) out.push_back({Segment::Kind::Text, std::string(text), line});
        // Lines are advanced by the text's newlines before the tag is built, so a tag records the
        // line of its opening delimiter.
        line += count_lines(text);
        if (open == std::string_view::npos) break;
        Segment tag{};
        tag.line = line;
        const char type = src[open + 1];
        tag.kind = type == '{'   ? Segment::Kind::Var
                   : type == '%' ? Segment::Kind::Block
                                 : Segment::Kind::Comment;
        size_t start = open + 2;
        if (start < src.size() && (src[start] == '-' || src[start] == '+')) {
            tag.strip_before = src[start] == '-';
            tag.keep_indent = src[start] == '+';
            ++start;
        }
        // An expression tag closes with "}}", a block with "%}" and a comment with "#}".
        const char close = type == '{' ? '}' : type;
        size_t end = start;
        char quote = 0;
        for (; end + 1 < src.size(); ++end) {
            const char c = src[end];
            if (quote) {
                // Inside quotes a backslash skips the next character, so an escaped quote does not
                // end the string.
                if (c == '\\')
                    ++end;
                else if (c == quote)
                    quote = 0;
                continue;
            }
            if (tag.kind != Segment::Kind::Comment && (c == '\'' || c == '"'))
                quote = c;
            else if (c == close && src[end + 1] == '}')
                break;
        }
        if (end + 1 >= src.size())
            return error(fmt::format("chat template: unclosed tag at line {}", line));
        size_t content_end = end;
        // A '-' just before the closing delimiter sets strip_after and is left out of the content.
        if (content_end > start && src[content_end - 1] == '-') {
            tag.strip_after = true;
            --content_end;
        }
        tag.content = std::string(src.substr(start, content_end - start));
        // Newlines inside the tag, delimiters included, are counted so the next segment's line is
        // right.
        line += count_lines(src.substr(open, end + 2 - open));
        out.push_back(std::move(tag));
        pos = end + 2;
    }

    // Whitespace control: "-" trims all whitespace; trim_blocks drops the newline after a block
    // tag; lstrip_blocks drops the indentation before one.
    auto is_block = [](const Segment& s) {
        return s.kind == Segment::Kind::Block || s.kind == Segment::Kind::Comment;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        Segment& s = out[i];
        if (s.kind != Segment::Kind::Text) continue;
        std::string& t = s.content;
        // After a tag marked "-" all leading whitespace goes; otherwise after a block or comment
        // tag only one leading "\n" or "\r\n" is dropped.
        if (i > 0 && out[i - 1].strip_after) {
            size_t k = 0;
            while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) ++k;
            t.erase(0, k);
        } else if (i > 0 && is_block(out[i - 1])) {
            if (t.starts_with("\n"))
                t.erase(0, 1);
            else if (t.starts_with("\r\n"))
                t.erase(0, 2);
        }
        if (i + 1 < out.size() && out[i + 1].strip_before) {
            size_t k = t.size();
            while (k > 0 && std::isspace(static_cast<unsigned char>(t[k - 1]))) --k;
            t.erase(k);
        } else if (i + 1 < out.size() && is_block(out[i + 1]) && !out[i + 1].keep_indent) {
            size_t newline = t.rfind('\n');
            size_t from = newline == std::string::npos ? 0 : newline + 1;
            if ((newline != std::string::npos || i == 0) &&
                t.find_first_not_of(" \t", from) == std::string::npos)
                t.erase(from);
        }
    }
    // Removing emptied text segments means the parser never receives blank text.
    std::erase_if(
        out, [](const Segment& s) { return s.kind == Segment::Kind::Text && s.content.empty(); });
    return out;
}

}  // namespace ml::gguf::jinja
