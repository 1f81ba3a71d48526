/*
 * Translates generated text by sending it to the model with a system prompt, at temperature 0. The
 * prompt comes from an English template in which "{{target_language}}" is replaced by the full
 * name of the target code. Markdown replies are cleaned and then compared with the source by
 * structural_diff, and the source is kept if they differ. JSON values are walked path by path:
 * each supported path shape finds strings and sends each one through translate_text_inner. A
 * failing path stops only that path, and the translations it has already written stay in the
 * value.
 */
#include "translation/layer.h"

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "prompts/prompt_cache.h"
#include "summary/processor_text.h"
#include "translation/checks.h"
#include "utils/text.h"

namespace translation {
namespace {

constexpr std::string_view kModule = "translation";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again; for example "{{target_language}}" becomes "German" once per occurrence.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Translates one string value in place; blank values are kept without a call.
runtime::Task<Result<void>> translate_string(const summary::ModelClient& client,
                                             const summary::ModelSettings& settings,
                                             nlohmann::json& value, const std::string& target) {
    // Callers pass only string values: they check is_string first or build the value from a
    // string.
    const std::string text = value.get<std::string>();
    // A blank value makes no model call and counts as success.
    if (utils::is_blank(text)) co_return Result<void>{};
    auto translated = co_await translate_text_inner(client, settings, text, target);
    if (!translated) co_return error(translated.error());
    // The JSON node itself is overwritten, so the caller's document changes in place.
    value = std::move(*translated);
    co_return Result<void>{};
}

// Each element's string under `key`, translated in place.
runtime::Task<Result<void>> translate_field_of_each(const summary::ModelClient& client,
                                                    const summary::ModelSettings& settings,
                                                    nlohmann::json& array, const std::string& key,
                                                    const std::string& target) {
    // Non-object elements and elements without a string under `key` are skipped without error.
    for (auto& element : array) {
        if (!element.is_object()) continue;
        auto found = element.find(key);
        if (found == element.end() || !found->is_string()) continue;
        auto done = co_await translate_string(client, settings, *found, target);
        // The first failure ends the loop: earlier elements stay translated and later ones are
        // left untouched, as the "items" case in the tests shows.
        if (!done) co_return done;
    }
    co_return Result<void>{};
}

// Returns null unless `root` is an object holding an array under `key`, which lets callers skip
// mismatched shapes without treating them as errors.
nlohmann::json* array_under(nlohmann::json& root, const std::string& key) {
    if (!root.is_object()) return nullptr;
    auto found = root.find(key);
    return found != root.end() && found->is_array() ? &*found : nullptr;
}

// Empty parts are kept: "a[].b[].c" gives ["a", "b", "c"], "[].x" gives ["", "x"], and text
// without the separator gives one part.
std::vector<std::string> split(const std::string& path, std::string_view separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (true) {
        auto at = path.find(separator, begin);
        parts.push_back(
            path.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
        if (at == std::string::npos) break;
        begin = at + separator.size();
    }
    return parts;
}

// Path shapes are tried in a fixed order: root array field, two nested arrays, one array field,
// string array, plain key. Anything else is only logged. A shape that does not fit the data is a
// silent success.
runtime::Task<Result<void>> translate_at_path(const summary::ModelClient& client,
                                              const summary::ModelSettings& settings,
                                              nlohmann::json& root, const std::string& path,
                                              const std::string& target) {
    // "[].field" applies only when the root itself is an array; otherwise the path is a no-op.
    if (path.size() > 2 && path.starts_with("[].")) {
        if (root.is_array())
            co_return co_await translate_field_of_each(client, settings, root, path.substr(3),
                                                       target);
        co_return Result<void>{};
    }
    auto parts = split(path, "[].");
    // This needs exactly two "[]." separators with non-empty outer and middle names, for example
    // "clusters[].items[].summary". Outer elements without an inner array are skipped.
    if (parts.size() == 3 && !parts[0].empty() && !parts[1].empty()) {
        if (auto* outer = array_under(root, parts[0])) {
            for (auto& element : *outer) {
                if (auto* inner = array_under(element, parts[1])) {
                    auto done = co_await translate_field_of_each(client, settings, *inner, parts[2],
                                                                 target);
                    if (!done) co_return done;
                }
            }
        }
        co_return Result<void>{};
    }
    // A single separator, as in "items[].term", names an array under the root and the field to
    // translate in each of its elements.
    if (auto at = path.find("[]."); at != std::string::npos) {
        if (auto* array = array_under(root, path.substr(0, at)))
            co_return co_await translate_field_of_each(client, settings, *array,
                                                       path.substr(at + 3), target);
        co_return Result<void>{};
    }
    // "list[]" translates the array's strings themselves, and non-strings stay where they are.
    if (path.size() >= 2 && path.ends_with("[]")) {
        auto* array = array_under(root, path.substr(0, path.size() - 2));
        if (!array) co_return Result<void>{};
        // All strings are translated into a side vector before any is written back. A failure
        // returns early, before the write-back loop, so the array stays wholly untranslated, as
        // "failing[]" does in the tests.
        auto texts = string_elements(*array);
        std::vector<std::string> translated;
        for (auto& text : texts) {
            nlohmann::json value = text;
            auto done = co_await translate_string(client, settings, value, target);
            if (!done) co_return done;
            translated.push_back(value.get<std::string>());
        }
        size_t next = 0;
        // `next` follows the string elements in the same order string_elements listed them, so
        // each translation goes back to the element it came from.
        for (auto& element : *array)
            if (element.is_string()) element = translated[next++];
        co_return Result<void>{};
    }
    // A name without "[" or "." is a top-level key; a missing or non-string value is ignored.
    if (path.find_first_of("[.") == std::string::npos) {
        if (root.is_object()) {
            auto found = root.find(path);
            if (found != root.end() && found->is_string())
                co_return co_await translate_string(client, settings, *found, target);
        }
        co_return Result<void>{};
    }
    // Shapes such as "list[0]" or "a.b" still return success, so the walk goes on with the next
    // path.
    logging::warn(kModule, "[Translation] Unsupported JSON path shape: '{}'", path);
    co_return Result<void>{};
}

}  // namespace

// An unsupported target is not an error: the markdown comes back unchanged and no model call is
// made.
runtime::Task<Result<std::string>> translate_markdown_to(const summary::ModelClient& client,
                                                         const summary::ModelSettings& settings,
                                                         std::string markdown, std::string target) {
    auto name = murnavel_code_to_full_name(target);
    if (!name) {
        logging::warn(kModule,
                      "[Translation] Unsupported target language code '{}'; returning original "
                      "markdown",
                      target);
        co_return markdown;
    }
    auto system = replace_all(prompts::get(prompts::PromptKey::TranslateMarkdown, "en"),
                              "{{target_language}}", *name);
    // The markdown is the user message and the filled template is the system prompt.
    auto reply = co_await summary::call_model(client, settings, std::move(system), markdown, 0.0);
    if (!reply) co_return error(reply.error());
    // Cleaning strips wrapping such as a "```markdown" fence, as the tests show, before the
    // structure is compared.
    auto cleaned = summary::processor::clean_llm_markdown_output(*reply);
    // If a count of headings, fences, tags or placeholders changed, for example a dropped "#"
    // heading, the source is returned as a success rather than an error.
    if (auto diff = structural_diff(markdown, cleaned)) {
        logging::warn(kModule,
                      "[Translation] Structural diff detected in translated markdown ({}); "
                      "falling back to original",
                      *diff);
        co_return markdown;
    }
    co_return cleaned;
}

runtime::Task<Result<std::string>> translate_chat_to(const summary::ModelClient& client,
                                                     const summary::ModelSettings& settings,
                                                     std::string text, std::string target) {
    // The limit is in bytes, not characters: 29 bytes stay as they are and 30 are translated.
    if (text.size() < 30) co_return text;
    co_return co_await translate_text_inner(client, settings, std::move(text), std::move(target));
}

// Works like translate_markdown_to but uses the chat template and skips the structure check, so
// any cleaned reply is accepted.
runtime::Task<Result<std::string>> translate_text_inner(const summary::ModelClient& client,
                                                        const summary::ModelSettings& settings,
                                                        std::string text, std::string target) {
    auto name = murnavel_code_to_full_name(target);
    if (!name) {
        logging::warn(kModule,
                      "[Translation] Unsupported target language code '{}'; returning original "
                      "text",
                      target);
        co_return text;
    }
    auto system = replace_all(prompts::get(prompts::PromptKey::TranslateChat, "en"),
                              "{{target_language}}", *name);
    auto reply =
        co_await summary::call_model(client, settings, std::move(system), std::move(text), 0.0);
    if (!reply) co_return error(reply.error());
    co_return summary::processor::clean_llm_markdown_output(*reply);
}

// Never fails: each path's error is logged, and the walk goes on with the next path on the same
// value, which is returned with whatever was translated.
runtime::Task<nlohmann::json> translate_json_values(const summary::ModelClient& client,
                                                    const summary::ModelSettings& settings,
                                                    nlohmann::json value,
                                                    std::vector<std::string> paths,
                                                    std::string target) {
    for (const auto& path : paths) {
        auto done = co_await translate_at_path(client, settings, value, path, target);
        if (!done) {
            logging::warn(kModule,
                          "[Translation] JSON-walk failed at path '{}': {} — leaving values "
                          "unwalked at that path",
                          path, done.error());
        }
    }
    co_return value;
}

}  // namespace translation
