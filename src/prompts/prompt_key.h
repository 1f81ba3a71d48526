#pragma once

#include <array>
#include <optional>
#include <string_view>

// The keys of the model instruction texts and their built-in English texts.
// Thread-safety: any thread (constant data).
namespace prompts {

// In this order; the name is the key of the override set and of the prompt service's names.
enum class PromptKey {
    ChunkSystem,
    ChunkUserTemplate,
    CombineSystem,
    CombineUserTemplate,
    FinalSystemTemplate,
    FormatAuto,
    FormatProse,
    FormatList,
    FormatTable,
    FormatString,
    RagSystem,
    ActionItemsSystem,
    ActionItemsScanSystem,
    BriefingGamePlanSystem,
    BriefingThemesSystem,
    BriefingLegacySystem,
    AskMurnaNotesRewrite,
    AskMurnaNotesEdit,
    AskMurnaTaskCompletion,
    TranslateMarkdown,
    TranslateChat,
};

inline constexpr std::size_t kPromptKeyCount = 21;

// Every key, in order.
const std::array<PromptKey, kPromptKeyCount>& all_keys();
// "chunk_system", "rag_system", ...
std::string_view key_name(PromptKey key);
// The key of an exact name; empty for any other text.
std::optional<PromptKey> parse_key(std::string_view name);
// The built-in English text, as compiled in.
std::string_view builtin_text(PromptKey key);

}  // namespace prompts
