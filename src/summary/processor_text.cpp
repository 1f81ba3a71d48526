#include "summary/processor_text.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "logging/log.h"
#include "utils/text.h"

namespace summary::processor {
namespace {

constexpr std::string_view kModule = "summary::processor";

const RE2& thinking_block_re() {
    static const RE2 re("(?s)<think(?:ing)?>.*?</think(?:ing)?>");
    return re;
}

// Byte offsets of each code point, with the text's size at the end.
std::vector<int32_t> code_point_offsets(std::string_view text) {
    std::vector<int32_t> offsets;
    offsets.reserve(text.size() + 1);
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        offsets.push_back(at);
        UChar32 c;
        U8_NEXT(text.data(), at, int32_t(text.size()), c);
    }
    offsets.push_back(int32_t(text.size()));
    return offsets;
}

bool is_space(std::string_view text, int32_t offset) {
    UChar32 c;
    U8_NEXT(text.data(), offset, int32_t(text.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

void strip_leading(std::string& text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.erase(0, prefix.size());
}

void remove_all(std::string& text, std::string_view needle) {
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
        text.erase(at, needle.size());
}

// The lines at "\n", each without a carriage return before its break.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t begin = 0;
    while (true) {
        auto end = text.find('\n', begin);
        bool last = end == std::string_view::npos;
        auto line = text.substr(begin, last ? std::string_view::npos : end - begin);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (last) break;
        begin = end + 1;
    }
    return lines;
}

std::string trim_start(std::string_view text) {
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        int32_t next = at;
        UChar32 c;
        U8_NEXT(text.data(), next, int32_t(text.size()), c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        at = next;
    }
    return std::string(text.substr(size_t(at)));
}

}  // namespace

std::vector<std::string> chunk_text(std::string_view text, std::size_t chunk_size,
                                    std::size_t overlap) {
    logging::info(kModule, "Chunking text with token-based chunk_size: {} and overlap: {}",
                  chunk_size, overlap);
    if (text.empty() || chunk_size == 0) return {};
    const auto offsets = code_point_offsets(text);
    const size_t n = offsets.size() - 1;
    const size_t window = 4 * chunk_size;
    const size_t overlap_chars = 4 * overlap;
    if (n <= window) {
        logging::info(kModule, "Text is shorter than chunk size, returning as a single chunk.");
        return {std::string(text)};
    }
    const size_t step = overlap_chars < window ? window - overlap_chars : 1;
    auto slice = [&](size_t from, size_t to) {
        return text.substr(size_t(offsets[from]), size_t(offsets[to] - offsets[from]));
    };
    std::vector<std::string> chunks;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(start + window, n);
        size_t cut = end;
        if (start + window < n) {
            for (size_t p = end; p > start; --p) {
                if (is_space(text, offsets[p])) {
                    cut = p;
                    break;
                }
            }
        }
        chunks.emplace_back(slice(start, cut));
        if (cut == n) break;
        size_t next = start + step;
        // Text between the cut and the next start would belong to no chunk.
        if (next > cut && !utils::is_blank(slice(cut, std::min(next, n)))) next = cut;
        start = next;
        if (start >= n) break;
    }
    logging::info(kModule, "Created {} chunks from text", chunks.size());
    return chunks;
}

std::string clean_llm_markdown_output(std::string_view reply) {
    std::string text(reply);
    RE2::GlobalReplace(&text, thinking_block_re(), "");
    text = utils::trim(text);
    constexpr std::string_view kMarkdownFence = "```markdown\n";
    constexpr std::string_view kFence = "```\n";
    if (text.size() >= kMarkdownFence.size() && text.starts_with(kMarkdownFence) &&
        text.ends_with("```")) {
        text = utils::trim(std::string_view(text).substr(12, text.size() - 12 - 3));
    } else if (text.starts_with(kFence) && text.ends_with("```") && text.size() >= 7) {
        text = utils::trim(std::string_view(text).substr(4, text.size() - 4 - 3));
    }
    return text;
}

std::optional<std::string> extract_meeting_name_from_markdown(std::string_view markdown) {
    for (auto line : lines_of(markdown)) {
        if (!line.starts_with("# ")) continue;
        std::string title(line);
        strip_leading(title, "# ");
        title = utils::trim(title);
        remove_all(title, "**");
        remove_all(title, "*");
        remove_all(title, "[");
        remove_all(title, "]");
        title = utils::trim(title);
        strip_leading(title, "AI-Generated Title:");
        strip_leading(title, "Title:");
        return utils::trim(title);
    }
    return std::nullopt;
}

std::string strip_title_heading(std::string_view markdown) {
    size_t begin = 0;
    while (begin <= markdown.size()) {
        auto end = markdown.find('\n', begin);
        auto line = markdown.substr(
            begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (line.starts_with("# ")) {
            if (end == std::string_view::npos) return {};
            return trim_start(markdown.substr(end));
        }
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return std::string(markdown);
}

}  // namespace summary::processor
