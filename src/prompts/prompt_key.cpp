/*
 * Maps each PromptKey to its snake_case name and its built-in text through a single table indexed
 * by the enum's value, so the table rows must follow the enum's order. key_name and builtin_text
 * index the table directly, parse_key searches it linearly, and all_keys lists every value from 0
 * to kPromptKeyCount - 1. The texts are embedded byte data declared below and read as text without
 * copying.
 */
#include "prompts/prompt_key.h"

#include <cstddef>

#include "embedded.h"

// Each name declared here is used once in the table through the embedding macro.
MURNAVEL_DECLARE_EMBEDDED(prompt_chunk_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_chunk_user_template);
MURNAVEL_DECLARE_EMBEDDED(prompt_combine_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_combine_user_template);
MURNAVEL_DECLARE_EMBEDDED(prompt_final_system_template);
MURNAVEL_DECLARE_EMBEDDED(prompt_format_auto);
MURNAVEL_DECLARE_EMBEDDED(prompt_format_prose);
MURNAVEL_DECLARE_EMBEDDED(prompt_format_list);
MURNAVEL_DECLARE_EMBEDDED(prompt_format_table);
MURNAVEL_DECLARE_EMBEDDED(prompt_format_string);
MURNAVEL_DECLARE_EMBEDDED(prompt_rag_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_action_items_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_action_items_scan_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_briefing_game_plan_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_briefing_themes_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_briefing_legacy_system);
MURNAVEL_DECLARE_EMBEDDED(prompt_ask_murna_notes_rewrite);
MURNAVEL_DECLARE_EMBEDDED(prompt_ask_murna_notes_edit);
MURNAVEL_DECLARE_EMBEDDED(prompt_ask_murna_task_completion);
MURNAVEL_DECLARE_EMBEDDED(prompt_translate_markdown);
MURNAVEL_DECLARE_EMBEDDED(prompt_translate_chat);

namespace prompts {
namespace {

struct Entry {
    std::string_view name;
    std::span<const std::byte> text;
};

// Reinterprets the bytes as characters without copying; the view stays valid for as long as the
// embedded data it points into.
std::string_view as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Row i must belong to enumerator i. With fewer than kPromptKeyCount rows, the trailing entries
// would have an empty name and empty text; with more, the code does not compile.
const std::array<Entry, kPromptKeyCount>& entries() {
    static const std::array<Entry, kPromptKeyCount> table = {{
        {"chunk_system", MURNAVEL_EMBEDDED(prompt_chunk_system)},
        {"chunk_user_template", MURNAVEL_EMBEDDED(prompt_chunk_user_template)},
        {"combine_system", MURNAVEL_EMBEDDED(prompt_combine_system)},
        {"combine_user_template", MURNAVEL_EMBEDDED(prompt_combine_user_template)},
        {"final_system_template", MURNAVEL_EMBEDDED(prompt_final_system_template)},
        {"format_auto", MURNAVEL_EMBEDDED(prompt_format_auto)},
        {"format_prose", MURNAVEL_EMBEDDED(prompt_format_prose)},
        {"format_list", MURNAVEL_EMBEDDED(prompt_format_list)},
        {"format_table", MURNAVEL_EMBEDDED(prompt_format_table)},
        {"format_string", MURNAVEL_EMBEDDED(prompt_format_string)},
        {"rag_system", MURNAVEL_EMBEDDED(prompt_rag_system)},
        {"action_items_system", MURNAVEL_EMBEDDED(prompt_action_items_system)},
        {"action_items_scan_system", MURNAVEL_EMBEDDED(prompt_action_items_scan_system)},
        {"briefing_game_plan_system", MURNAVEL_EMBEDDED(prompt_briefing_game_plan_system)},
        {"briefing_themes_system", MURNAVEL_EMBEDDED(prompt_briefing_themes_system)},
        {"briefing_legacy_system", MURNAVEL_EMBEDDED(prompt_briefing_legacy_system)},
        {"ask_murna_notes_rewrite", MURNAVEL_EMBEDDED(prompt_ask_murna_notes_rewrite)},
        {"ask_murna_notes_edit", MURNAVEL_EMBEDDED(prompt_ask_murna_notes_edit)},
        {"ask_murna_task_completion", MURNAVEL_EMBEDDED(prompt_ask_murna_task_completion)},
        {"translate_markdown", MURNAVEL_EMBEDDED(prompt_translate_markdown)},
        {"translate_chat", MURNAVEL_EMBEDDED(prompt_translate_chat)},
    }};
    return table;
}

}  // namespace

const std::array<PromptKey, kPromptKeyCount>& all_keys() {
    // Built once on first use. The casts rely on the enumerators running from 0 without gaps,
    // which holds because none is given an explicit value.
    static const auto keys = [] {
        std::array<PromptKey, kPromptKeyCount> out{};
        for (std::size_t i = 0; i < kPromptKeyCount; ++i) out[i] = static_cast<PromptKey>(i);
        return out;
    }();
    return keys;
}

std::string_view key_name(PromptKey key) {
    // The enum value is the row index; for example, RagSystem is 10, which gives "rag_system".
    return entries()[static_cast<std::size_t>(key)].name;
}

std::optional<PromptKey> parse_key(std::string_view name) {
    // Comparison is exact and case-sensitive across all rows; the first match wins.
    for (std::size_t i = 0; i < kPromptKeyCount; ++i) {
        if (entries()[i].name == name) return static_cast<PromptKey>(i);
    }
    return std::nullopt;
}

std::string_view builtin_text(PromptKey key) {
    // Returns a view into the embedded data; get copies it into a std::string.
    return as_text(entries()[static_cast<std::size_t>(key)].text);
}

}  // namespace prompts
