/*
 * Reads a language model's reply into a list of action items and makes the model call that asks
 * for one. parse_action_items_response tries up to three candidate texts: the trimmed reply, the
 * reply without a code fence, and the slice from the first "[" to the last "]". try_parse_objects
 * handles each candidate by reading it as an array of records through the shared reader(), then as
 * an array of plain strings. to_json and from_json carry the same two members between items and
 * ordered JSON. extract_action_items sends the transcript to the model and hands the reply to the
 * parser.
 */
#include "action_items/extractor.h"

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "logging/log.h"
#include "prompts/prompt_cache.h"
#include "utils/text.h"

namespace action_items::extractor {
namespace {

constexpr std::string_view kModule = "action_items::extractor";
// The test asserts exactly this text, so changing it changes what callers can match on.
constexpr std::string_view kParseError = "Failed to parse action items response as JSON array";

// Built once on first use as a function-local static, so the field mapping is not rebuilt per
// element. Each element must carry both "text" and "priority"; a missing or null member makes
// read() fail.
const json::RecordReader<ActionItemExtracted>& reader() {
    static const auto r = json::RecordReader<ActionItemExtracted>("ActionItemExtracted")
                              .field("text", &ActionItemExtracted::text)
                              .field("priority", &ActionItemExtracted::priority);
    return r;
}

// All or nothing: one element that the reader rejects discards the whole array. An empty array
// gives an empty vector, which still counts as a success.
std::optional<std::vector<ActionItemExtracted>> read_records(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<ActionItemExtracted> items;
    for (const auto& element : value) {
        auto item = reader().read(element);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

// Every element must be a string, and each one gets priority "medium"; a mixed array of strings
// and records fails here and also in read_records.
std::optional<std::vector<ActionItemExtracted>> read_strings(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<ActionItemExtracted> items;
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        items.push_back({element.get<std::string>(), "medium"});
    }
    return items;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix just compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// ordered_json keeps insertion order, so the dump always puts "text" before "priority".
nlohmann::ordered_json to_json(const ActionItemExtracted& item) {
    return nlohmann::ordered_json{{"text", item.text}, {"priority", item.priority}};
}

nlohmann::ordered_json to_json(const std::vector<ActionItemExtracted>& items) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

// TRY returns the first element's error at once; each element is converted to plain json because
// the reader reads that type.
Result<std::vector<ActionItemExtracted>> from_json(const nlohmann::ordered_json& value) {
    if (!value.is_array()) return error("expected an array of action items");
    std::vector<ActionItemExtracted> items;
    for (const auto& element : value) {
        items.push_back(TRY(reader().read(nlohmann::json(element))));
    }
    return items;
}

std::string normalize_priority(std::string_view priority) {
    // The match is exact and case-sensitive, so "High" or " low" becomes "medium".
    if (priority == "high" || priority == "medium" || priority == "low") {
        return std::string(priority);
    }
    return "medium";
}

std::optional<std::vector<ActionItemExtracted>> try_parse_objects(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    // Records are tried first; an empty array already succeeds here, so it never reaches
    // read_strings.
    if (auto records = read_records(*parsed)) return records;
    return read_strings(*parsed);
}

std::string utf8_prefix(std::string_view text, std::size_t limit) {
    // With limit 200 and "x" followed by three-byte characters, byte 200 is a continuation byte of
    // the character starting at 199. The loop backs up to 199 and returns 199 bytes. If
    // text[limit] is already a lead byte, nothing is backed over.
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    // Back up over continuation bytes to the lead byte of the character cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

Result<std::vector<ActionItemExtracted>> parse_action_items_response(std::string_view reply) {
    const std::string trimmed = utils::trim(reply);
    if (auto items = try_parse_objects(trimmed)) return std::move(*items);

    std::string_view rest = trimmed;
    // "```json" has to be tested before "```", which is a prefix of it; otherwise the tag would
    // stay in front of the array. A tag in other letter case such as "```JSON" keeps its tag here
    // and is recovered only by the slice below.
    if (starts_with(rest, "```json")) {
        rest.remove_prefix(7);
    } else if (starts_with(rest, "```")) {
        rest.remove_prefix(3);
    }
    // The closing fence is removed on its own, so a reply that only ends in a fence is handled
    // too.
    if (rest.size() >= 3 && rest.substr(rest.size() - 3) == "```") rest.remove_suffix(3);
    const std::string unfenced = utils::trim(rest);
    if (auto items = try_parse_objects(unfenced)) return std::move(*items);

    // First "[" and last "]": "Here you go: [\"x\"] Hope…" yields ["x"], and {"items":[…]} yields
    // the inner array. "[\"a\"] and [\"b\"]" gives a slice that is not valid JSON, and "] … ["
    // fails the close > open test.
    const auto open = unfenced.find('[');
    const auto close = unfenced.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        if (auto items =
                try_parse_objects(std::string_view(unfenced).substr(open, close - open + 1)))
            return std::move(*items);
    }
    // The excerpt is capped at 200 bytes and ends on a character boundary.
    logging::warn(kModule, "⚠️ Could not parse action items response as JSON array: {}",
                  utf8_prefix(trimmed, 200));
    return error(std::string(kParseError));
}

// transcript is taken by value, so the coroutine frame owns its copy across the co_await.
runtime::Task<Result<std::vector<ActionItemExtracted>>> extract_action_items(
    const summary::ModelClient& client, const summary::ModelSettings& settings,
    std::string transcript) {
    logging::info(kModule, "🔍 Extracting action items ({}) from transcript ({} chars)", "standard",
                  transcript.size());
    auto system = prompts::get(prompts::PromptKey::ActionItemsSystem, "en");
    auto user = "Extract all action items from this meeting transcript:\n\n" + transcript;
    auto reply =
        co_await summary::call_model(client, settings, std::move(system), std::move(user), 0.3);
    // A failed model call is passed on with its own error text, not the parse error.
    if (!reply) co_return error(reply.error());
    // The reply is transcript content: only its size goes to the log.
    logging::info(kModule, "📋 Raw action items response: {} bytes", reply->size());
    co_return parse_action_items_response(*reply);
}

}  // namespace action_items::extractor
