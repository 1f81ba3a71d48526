#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers of the summary pipeline: cutting a transcript into overlapping chunks,
// cleaning a model reply, reading a title. Pure functions (they log). Thread-safety: any
// thread.
namespace summary::processor {

// Overlapping chunks of at most 4 * chunk_size characters (code points), each begun
// 4 * (chunk_size - overlap) characters after the last and cut at the last white space of its
// window. When a cut falls short of the next start, the next chunk starts at the cut instead,
// unless only white space lies between, so no text is left out. Empty text or chunk_size 0:
// no chunks; text within one window: itself.
std::vector<std::string> chunk_text(std::string_view text, std::size_t chunk_size,
                                    std::size_t overlap);

// The reply without <think>/<thinking> blocks, trimmed, and without one enclosing "```" or
// "```markdown" fence.
std::string clean_llm_markdown_output(std::string_view reply);

// The title of the first line starting "# ", without emphasis, brackets and "Title:"
// prefixes; absent when no line starts so.
std::optional<std::string> extract_meeting_name_from_markdown(std::string_view markdown);

// The markdown after the title's line (the first line that starts with "# "), without
// leading white space; text before that line goes with it. Unchanged when there is no such
// line, so a "#" elsewhere ("C#", "#42") cuts nothing.
std::string strip_title_heading(std::string_view markdown);

}  // namespace summary::processor
