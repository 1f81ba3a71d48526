#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

// The user's block-editor notes as Markdown-like text for the summary job.
// Pure. Thread-safety: any thread.
namespace api {

// The inline text of a block's `content`: a string, or an array of strings, text items and
// links (their texts); anything else is empty.
std::string get_text_from_content(const nlohmann::json& content);
// One line per top-level block, joined by "\n"; a value that is not an array gives "".
std::string blocknote_to_markdown(const nlohmann::json& document);

}  // namespace api
