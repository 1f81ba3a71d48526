/*
 * Gathers small checks used around translation: comparing language codes by their first two
 * letters, mapping codes to names, detecting the main language of a text with CLD2, comparing a
 * source and its translation for lost structure, and looking up localized labels of intents.
 * structural_diff runs four counters over both texts and reports the first count that differs.
 * clarify_label falls back from the requested language to English and then to an empty string,
 * logging each fallback. No function keeps mutable state; the label table is built once as a
 * function-local static.
 */
#include "translation/checks.h"

#include <fmt/core.h>

#include <array>
#include <map>
#include <utility>

#include <cld2/public/compact_lang_det.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "utils/text.h"

namespace translation {
namespace {

constexpr std::string_view kModule = "translation";

// A third byte of the form 10xxxxxx continues a character begun in the first two bytes, so a code
// starting with a three-byte character yields nullopt rather than a split character.
std::optional<std::string_view> prefix_of(std::string_view code) {
    if (code.size() < 2) return std::nullopt;
    // The third byte must not continue a character begun in the first two.
    if (code.size() > 2 && (static_cast<unsigned char>(code[2]) & 0xC0) == 0x80)
        return std::nullopt;
    return code.substr(0, 2);
}

// Lowercases ASCII only, so languages_match ignores case without depending on the locale.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts lines whose trimmed start is '#', so indented Markdown headings count too; a trailing
// newline adds an empty final line that never counts.
std::size_t heading_lines(std::string_view text) {
    std::size_t count = 0;
    size_t begin = 0;
    while (begin <= text.size()) {
        auto end = text.find('\n', begin);
        auto line =
            text.substr(begin, end == std::string_view::npos ? text.size() - begin : end - begin);
        if (utils::trim(line).starts_with('#')) ++count;
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return count;
}

// Each search restarts just after the previous match, so "``````" counts as two fences.
std::size_t fences(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find("```"); at != std::string_view::npos; at = text.find("```", at + 3))
        ++count;
    return count;
}

// Counts '<' followed by a letter or '/', covering opening and closing tags, so "<b>x</b>" counts
// two while "a < b" counts none.
std::size_t tags(std::string_view text) {
    std::size_t count = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '<' && (text[i + 1] == '/' || is_ascii_letter(text[i + 1]))) ++count;
    }
    return count;
}

using Labels = std::map<std::string, std::map<std::string, std::string_view>, std::less<>>;

// Keyed by exact language code, with zh-Hans and zh-Hant kept apart; the std::less<> comparator
// lets clarify_label look a language up by string_view.
const Labels& clarify_labels_table() {
    static const Labels table = {
        {"en",
         {{"question", "Answer a question"},
          {"notes_modification", "Update Notes"},
          {"task", "Draft an email or task"}}},
        {"es",
         {{"question", "Responder una pregunta"},
          {"notes_modification", "Actualizar notas"},
          {"task", "Redactar un correo o una tarea"}}},
        {"fr",
         {{"question", "Répondre à une question"},
          {"notes_modification", "Mettre à jour les notes"},
          {"task", "Rédiger un e-mail ou une tâche"}}},
        {"de",
         {{"question", "Eine Frage beantworten"},
          {"notes_modification", "Notizen aktualisieren"},
          {"task", "E-Mail oder Aufgabe entwerfen"}}},
        {"pt",
         {{"question", "Responder a uma pergunta"},
          {"notes_modification", "Atualizar notas"},
          {"task", "Redigir um e-mail ou tarefa"}}},
        {"it",
         {{"question", "Rispondi a una domanda"},
          {"notes_modification", "Aggiorna le note"},
          {"task", "Scrivi un'email o un'attività"}}},
        {"ru",
         {{"question", "Ответить на вопрос"},
          {"notes_modification", "Обновить заметки"},
          {"task", "Составить письмо или задачу"}}},
        {"zh-Hans",
         {{"question", "回答问题"},
          {"notes_modification", "更新笔记"},
          {"task", "起草邮件或任务"}}},
        {"zh-Hant",
         {{"question", "回答問題"},
          {"notes_modification", "更新筆記"},
          {"task", "草擬電子郵件或任務"}}},
        {"ja",
         {{"question", "質問に答える"},
          {"notes_modification", "ノートを更新する"},
          {"task", "メールやタスクを作成する"}}},
        {"ko",
         {{"question", "질문에 답하기"},
          {"notes_modification", "노트 업데이트"},
          {"task", "이메일 또는 작업 초안 작성"}}},
    };
    return table;
}

}  // namespace

// Only the first two characters are compared, ignoring case, so "en-US" matches "EN" and "zh-Hans"
// matches "zh-Hant"; a code shorter than two bytes matches nothing, not even itself.
bool languages_match(std::string_view a, std::string_view b) {
    auto pa = prefix_of(a);
    auto pb = prefix_of(b);
    if (!pa || !pb) return false;
    return fold((*pa)[0]) == fold((*pb)[0]) && fold((*pa)[1]) == fold((*pb)[1]);
}

// Needs an exact, case-sensitive code: "zh" and its two script variants each have their own name,
// while "en-US" returns nullopt.
std::optional<std::string_view> murnavel_code_to_full_name(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames = {{
        {"en", "English"},
        {"es", "Spanish"},
        {"fr", "French"},
        {"de", "German"},
        {"pt", "Portuguese"},
        {"it", "Italian"},
        {"ru", "Russian"},
        {"zh", "Chinese"},
        {"zh-Hans", "Simplified Chinese"},
        {"zh-Hant", "Traditional Chinese"},
        {"ja", "Japanese"},
        {"ko", "Korean"},
    }};
    for (const auto& [known, name] : kNames)
        if (known == code) return name;
    return std::nullopt;
}

// The top language's share of the text is halved when CLD2 calls the result unreliable, then must
// reach 0.5: 80 percent reliable gives 0.8 and passes, 80 percent unreliable gives 0.4 and returns
// nullopt.
std::optional<std::string> detect_majority_lang(std::string_view text) {
    if (text.empty()) return std::nullopt;
    CLD2::Language top3[3];
    int percent3[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    // The true argument tells CLD2 the input is plain text rather than HTML.
    CLD2::Language language = CLD2::DetectLanguageSummary(text.data(), int(text.size()), true, top3,
                                                          percent3, &text_bytes, &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
    double confidence = percent3[0] / 100.0;
    if (!reliable) confidence /= 2;
    if (confidence < 0.5) return std::nullopt;
    switch (language) {
        case CLD2::ENGLISH:
            return "en";
        case CLD2::RUSSIAN:
            return "ru";
        // Both Chinese variants collapse to "zh"; any language outside these ten returns nullopt.
        case CLD2::CHINESE:
        case CLD2::CHINESE_T:
            return "zh";
        case CLD2::SPANISH:
            return "es";
        case CLD2::PORTUGUESE:
            return "pt";
        case CLD2::ITALIAN:
            return "it";
        case CLD2::FRENCH:
            return "fr";
        case CLD2::GERMAN:
            return "de";
        case CLD2::JAPANESE:
            return "ja";
        case CLD2::KOREAN:
            return "ko";
        default:
            return std::nullopt;
    }
}

// Counts each '{' whose next '}' encloses a non-empty name of ASCII letters, digits and
// underscores: "{name} {x1}" counts two, "{}" and "{a b}" none. Every '{' starts its own search,
// so "{{name}}" counts one, since the outer brace's enclosed text contains '{'.
std::size_t count_placeholders(std::string_view text) {
    std::size_t count = 0;
    for (auto open = text.find('{'); open != std::string_view::npos;
         open = text.find('{', open + 1)) {
        auto close = text.find('}', open + 1);
        if (close == std::string_view::npos) continue;
        auto name = text.substr(open + 1, close - open - 1);
        bool valid = !name.empty();
        for (char c : name) {
            if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') valid = false;
        }
        if (valid) ++count;
    }
    return count;
}

// Runs the counters in a fixed order and stops at the first mismatch, so the message names one
// category, as in "code fences 2 -> 1"; equal counts in all four give nullopt.
std::optional<std::string> structural_diff(std::string_view source, std::string_view translated) {
    const std::pair<std::string_view, std::size_t (*)(std::string_view)> checks[] = {
        {"heading lines", heading_lines},
        {"code fences", fences},
        {"xml tags", tags},
        {"placeholders", count_placeholders},
    };
    for (const auto& [name, count] : checks) {
        auto before = count(source);
        auto after = count(translated);
        if (before != after) return fmt::format("{} {} -> {}", name, before, after);
    }
    return std::nullopt;
}

std::string_view clarify_label(std::string_view language, std::string_view intent) {
    const auto& table = clarify_labels_table();
    // The table always holds "en", so this lookup always finds it.
    const auto& english = table.find("en")->second;
    auto found = table.find(language);
    // An unknown language uses the English labels directly, so only a listed language missing an
    // intent reaches the warning below.
    const auto& labels = found == table.end() ? english : found->second;
    // std::string(intent) is needed because the inner maps use the default comparator, which has
    // no string_view lookup.
    if (auto label = labels.find(std::string(intent)); label != labels.end()) return label->second;
    if (auto label = english.find(std::string(intent)); label != english.end()) {
        logging::warn(kModule,
                      "[Translation] CLARIFY_LABELS missing intent '{}' for lang '{}', using "
                      "English fallback",
                      intent, language);
        return label->second;
    }
    logging::warn(kModule,
                  "[Translation] CLARIFY_LABELS unknown intent '{}' (en fallback also missing); "
                  "returning empty string",
                  intent);
    // An intent missing from English too yields an empty view rather than an error.
    return {};
}

// Skips non-string elements and returns empty for a non-array, so a malformed value gives fewer
// items instead of an exception.
std::vector<std::string> string_elements(const nlohmann::json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const auto& element : array)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

}  // namespace translation
