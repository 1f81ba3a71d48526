#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"
#include "runtime/task.h"
#include "summary/model_call.h"

// Reading a language model's list of action items, and the model call that asks for it.
// Pure text processing apart from the call and one warning line. Thread-safety: any thread.
namespace action_items::extractor {

// One item as the model wrote it; the priority is any text until normalize_priority().
struct ActionItemExtracted {
    std::string text;
    std::string priority;
    bool operator==(const ActionItemExtracted&) const = default;
};

// {"text":…,"priority":…} in that order.
nlohmann::ordered_json to_json(const ActionItemExtracted& item);
nlohmann::ordered_json to_json(const std::vector<ActionItemExtracted>& items);
// An array of records (both members required strings, others ignored).
[[nodiscard]] Result<std::vector<ActionItemExtracted>> from_json(
    const nlohmann::ordered_json& value);

// "high", "medium" and "low" stay; anything else (other cases, spaces, empty) is "medium".
std::string normalize_priority(std::string_view priority);

// The whole text as one array of records, or as one array of strings (priority "medium");
// empty when it is neither.
std::optional<std::vector<ActionItemExtracted>> try_parse_objects(std::string_view text);

// The trimmed reply, then without a surrounding code fence, then the slice from the first "["
// to the last "]". Errors: "Failed to parse action items response as JSON array".
[[nodiscard]] Result<std::vector<ActionItemExtracted>> parse_action_items_response(
    std::string_view reply);

// At most `limit` bytes of `text`, cut before a character that would not fit whole.
std::string utf8_prefix(std::string_view text, std::size_t limit);

// The extraction's model call: the action-items system prompt and the whole transcript.
// Errors: the model call's text, or the parse error above.
runtime::Task<Result<std::vector<ActionItemExtracted>>> extract_action_items(
    const summary::ModelClient& client, const summary::ModelSettings& settings,
    std::string transcript);

}  // namespace action_items::extractor
