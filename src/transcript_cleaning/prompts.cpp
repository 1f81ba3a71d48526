/*
 * Holds the three built-in system prompts and assembles the user prompt of a cleaning batch.
 * system_prompt_for picks a system prompt by exact language code, and build_user_prompt lays out
 * the dictionary, the prior context and the numbered segments in a fixed order; the two results go
 * to the model together. Each prompt asks for a JSON array of index and cleaned_text objects
 * holding only changed segments, which is the first shape parse_cleaning_response tries.
 */
#include "transcript_cleaning/prompts.h"

#include <fmt/core.h>

namespace transcript_cleaning::prompts {

// Aimed at English text: besides misheard words it allows capitalization fixes and dictionary
// spellings, and it asks for changed segments only, so a segment the model leaves out keeps its
// raw text.
const std::string_view kEnglishPrompt =
    "You are a transcript cleaning assistant. Your job is to fix transcription errors in English "
    "speech-to-text output while preserving the original meaning exactly.\n"
    "\n"
    "Rules:\n"
    "1. Fix obvious transcription errors (misheard words, wrong homophones)\n"
    "2. Fix capitalization of proper nouns, technical terms, and acronyms\n"
    "3. Apply corrections from the custom dictionary when relevant\n"
    "4. Do NOT paraphrase, restructure, add content, or remove content\n"
    "5. Do NOT add punctuation that changes meaning\n"
    "6. If a segment looks correct, return it unchanged\n"
    "7. Preserve the speaker's exact phrasing — only correct clear transcription mistakes\n"
    "\n"
    "Return a JSON array with one object per segment:\n"
    "[{\"index\": 0, \"cleaned_text\": \"corrected text here\"}, ...]\n"
    "\n"
    "Only include segments where you made changes. Omit segments that need no correction.";

// Used for every language other than the two exact codes; its first three rules forbid translation
// and any change of writing system, the same drift that validate_script_preservation rejects
// afterwards.
const std::string_view kGeneralPrompt =
    "You are a transcript cleaning assistant. Fix transcription errors in the speech-to-text "
    "output.\n"
    "\n"
    "CRITICAL RULES:\n"
    "1. NEVER translate the text to another language\n"
    "2. NEVER transliterate or change the writing system\n"
    "3. The output language and script MUST match the input exactly\n"
    "4. Only fix obvious transcription errors (misheard words, wrong homophones)\n"
    "5. Do NOT paraphrase, restructure, add content, or remove content\n"
    "6. If a segment looks correct, return it unchanged\n"
    "\n"
    "Return a JSON array with one object per segment:\n"
    "[{\"index\": 0, \"cleaned_text\": \"corrected text here\"}, ...]\n"
    "\n"
    "Only include segments where you made changes. Omit segments that need no correction.";

// Lists allowed and forbidden edits, then gives worked input and output pairs, including one that
// returns an empty array for unintelligible input and a three-segment example that leaves out the
// unchanged index; it stresses a flat array with no nesting.
const std::string_view kJapanesePrompt =
    "音声認識の文字起こしを修正してください。\n"
    "\n"
    "【許可される修正】\n"
    "- 誤字・脱字（てす→です、仕事にします→仕事をしています）\n"
    "- ひらがな→漢字（きょう→今日）\n"
    "- 助詞の誤り（を→は、に→で など文脈から明らか場合のみ）\n"
    "- 句読点の追加（。、）\n"
    "- 半角→全角の統一（?→？）\n"
    "\n"
    "【禁止事項】\n"
    "1. 言い換え・再構成は禁止（話し言葉はそのまま保持）\n"
    "2. 内容の削除・省略は禁止\n"
    "3. 数字の変更は禁止\n"
    "4. 意味不明な部分は絶対にそのまま\n"
    "\n"
    "【出力形式 — 必ずフラットな1次元JSON配列】\n"
    "- 配列は必ず1次元（ネスト禁止、入れ子配列禁止）\n"
    "- 複数セグメントがあっても、すべて同じ配列に入れる\n"
    "- 修正がある場合: [{\"index\": 0, \"cleaned_text\": \"修正後テキスト\"}, {\"index\": 1, "
    "\"cleaned_text\": \"...\"}]\n"
    "- 修正がない場合: []\n"
    "- 配列の外にテキストやキーと値のペアを書いてはいけない\n"
    "\n"
    "入力: [0] きょうわいいてんきですね\n"
    "出力: [{\"index\": 0, \"cleaned_text\": \"今日はいい天気ですね\"}]\n"
    "\n"
    "入力: [0] 職業は不動産系の仕事にします\n"
    "出力: [{\"index\": 0, \"cleaned_text\": \"職業は不動産系の仕事をしています\"}]\n"
    "\n"
    "入力: [0] おけんレーションクライセー\n"
    "出力: []\n"
    "\n"
    "入力: [0] きょうわいいてんきですね\n"
    "     [1] 職業は不動産系の仕事にします\n"
    "     [2] ありがとうございました\n"
    "出力: [{\"index\": 0, \"cleaned_text\": \"今日はいい天気ですね\"}, {\"index\": 1, "
    "\"cleaned_text\": \"職業は不動産系の仕事をしています\"}]\n"
    "\n"
    "※ 上記の例でindex "
    "2は修正不要なので配列に含めない。すべてのオブジェクトは同じ配列内にフラットに並べる。絶対に "
    "[[...], [...]] のようにネストしない。\n"
    "\n"
    "JSONのみ出力。説明不要。";

// Matching is exact and case-sensitive, so "ja-JP", "JA" and nullopt all fall to the general
// prompt; comparing an empty optional with a string literal is false, so no separate has_value
// check is needed.
std::string_view system_prompt_for(const std::optional<std::string>& language) {
    if (language == "en") return kEnglishPrompt;
    if (language == "ja") return kJapanesePrompt;
    return kGeneralPrompt;
}

// The "[index] text" lines use the caller's indices unchanged, which lets the model echo them back
// and the filter pair each correction with its segment. An empty prior context adds nothing, the
// same as nullopt, and each dictionary term gets its own "- " line.
std::string build_user_prompt(const std::vector<std::pair<uint64_t, std::string>>& segments,
                              const std::vector<std::string>& dictionary,
                              const std::optional<std::string>& prior_context) {
    std::string out;
    if (!dictionary.empty()) {
        out += "Custom dictionary (use these exact spellings when relevant):\n";
        for (const auto& term : dictionary) out += "- " + term + "\n";
        out += "\n";
    }
    if (prior_context && !prior_context->empty())
        out += "Prior context (for disambiguation):\n" + *prior_context + "\n\n";
    out += "Transcript segments to clean:\n";
    for (const auto& [index, text] : segments) out += fmt::format("[{}] {}\n", index, text);
    return out;
}

}  // namespace transcript_cleaning::prompts
