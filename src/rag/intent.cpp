/*
 * Sorts one chat message into an Intent with a Confidence and the name of the rule that decided
 * it. classify_intent lowercases and trims the message, records for each fixed phrase list whether
 * any entry occurs in it, then walks a fixed rule priority and returns at the first rule that
 * holds. refine_intent_with_context takes that result plus the previous answer's type string and
 * may replace weak or ambiguous results, appending one rule name. has_word_boundary is the
 * whole-word test the refinement uses.
 */
#include "rag/intent.h"

#include <algorithm>
#include <array>

#include "utils/text.h"

namespace rag::intent {
namespace {

// Entries are matched as raw substrings of the lowercased message, not as whole words, so an entry
// also fires inside a longer word; entries must be lowercase to ever match.
constexpr std::array kUndo = {"undo",    "revert",     "go back",
                              "restore", "bring back", "previous version"};
constexpr std::array kNotesNouns = {"notes",    "summary", "summaries", "recap", "overview",
                                    "write-up", "writeup", "document",  "report"};
constexpr std::array kModifyVerbs = {"make",        "change", "modify",  "update",   "revise",
                                     "rewrite",     "expand", "shorten", "condense", "simplify",
                                     "restructure", "fix",    "correct", "improve",  "clarify",
                                     "clean up",    "tighten"};
constexpr std::array kModificationPhrases = {
    "make it shorter",  "make this shorter", "make it longer", "make this longer",
    "make it clearer",  "make this clearer", "make it more",   "make this more",
    "make it less",     "make this less",    "clean this up",  "fix this",
    "restructure this", "rewrite this",      "improve this",   "simplify this",
    "too long",         "too short",         "too verbose",    "too brief"};
constexpr std::array kFullRewrite = {"summarize this",   "recap this",     "summarize the meeting",
                                     "create a summary", "generate notes", "rewrite from scratch"};
constexpr std::array kTaskVerbs = {"write",   "draft", "create", "generate", "compose",
                                   "prepare", "send",  "email",  "list"};
constexpr std::array kTaskNouns = {"email", "e-mail", "letter",    "action items", "action-items",
                                   "todo",  "to-do",  "follow-up", "followup",     "message"};
constexpr std::array kFollowUp = {"follow up", "followup"};
// classify_intent tests these only as prefixes of the message, so "however" starts with "how"; the
// refinement instead tests them as whole words anywhere.
constexpr std::array kQuestionWords = {"what",  "when",  "where", "who",    "why",  "how",
                                       "which", "did",   "was",   "were",   "is",   "are",
                                       "can",   "could", "would", "should", "does", "do"};
constexpr std::array kImplicitQuestion = {"tell me", "explain", "describe", "show me"};
constexpr std::array kArtifacts = {"the email",  "the draft",    "the message",
                                   "the letter", "the schedule", "the list"};

template <size_t N>
bool contains_any(std::string_view text, const std::array<const char*, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* entry) {
        return text.find(entry) != std::string_view::npos;
    });
}

// Only these bytes join a word; digits, punctuation and each byte of a multi-byte UTF-8 character
// act as separators.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_rule(const IntentClassification& c, std::string_view rule) {
    return std::find(c.matched_rules.begin(), c.matched_rules.end(), rule) != c.matched_rules.end();
}

// Builds a result with exactly one rule name, which is what each classify_intent return carries.
IntentClassification make(Intent intent, Confidence confidence, const char* rule) {
    return {intent, confidence, {rule}};
}

}  // namespace

bool has_word_boundary(std::string_view text, std::string_view word) {
    // An empty word is never a whole word, whatever text holds.
    if (word.empty()) return false;
    // Tries every occurrence, restarting one byte past the last match so overlapping hits are
    // seen; in "itself or it" the first "it" fails on the following "s" and the last one succeeds.
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool before = at == 0 || !is_ascii_letter(text[at - 1]);
        const size_t end = at + word.size();
        const bool after = end >= text.size() || !is_ascii_letter(text[end]);
        if (before && after) return true;
    }
    return false;
}

IntentClassification classify_intent(std::string_view message, bool has_existing_notes) {
    // Trimming first lets a '?' followed by spaces still end the message for the question test.
    const std::string t = utils::trim(utils::to_lower_unicode(message));
    const bool u = contains_any(t, kUndo);
    const bool n = contains_any(t, kNotesNouns);
    const bool v = contains_any(t, kModifyVerbs);
    const bool p = contains_any(t, kModificationPhrases);
    const bool r = contains_any(t, kFullRewrite);
    const bool tv = contains_any(t, kTaskVerbs);
    const bool tn = contains_any(t, kTaskNouns);
    const bool f = contains_any(t, kFollowUp);
    const bool q = std::any_of(kQuestionWords.begin(), kQuestionWords.end(),
                               [&](const char* w) { return t.starts_with(w); }) ||
                   (!t.empty() && t.back() == '?');
    const bool i = contains_any(t, kImplicitQuestion);
    const bool h = has_existing_notes;

    if (u) return make(Intent::Undo, Confidence::High, "undo_pattern_match");
    if (n && v)
        return make(Intent::NotesModification, Confidence::High, "explicit_notes_modification");
    if (p && h)
        return make(Intent::NotesModification, Confidence::High,
                    "implicit_modification_with_existing_notes");
    if (v && h)
        return make(Intent::NotesModification, Confidence::Medium,
                    "modify_verb_with_existing_notes");
    if (r && h)
        return make(Intent::NotesModification, Confidence::Medium,
                    "full_rewrite_with_existing_notes");
    // A full-rewrite request with no notes to rewrite goes to Clarify rather than
    // NotesModification.
    if (r) return make(Intent::Clarify, Confidence::Low, "full_rewrite_no_notes");
    // Task rules are checked before question rules, so "write an email?" is a Task, not a
    // Question.
    if (tv && tn) return make(Intent::Task, Confidence::High, "explicit_task");
    if (f) return make(Intent::Task, Confidence::Medium, "follow_up_pattern");
    if (tv) return make(Intent::Clarify, Confidence::Low, "task_verb_without_noun");
    if (q) return make(Intent::Question, Confidence::High, "question_pattern");
    if (i) return make(Intent::Question, Confidence::Medium, "implicit_question");
    return make(Intent::Clarify, Confidence::Low, "no_pattern_matched");
}

// Changes only two kinds of result: a Low Clarify (any of the three fallback rules) is resolved
// from last, and a Task or NotesModification that refers back with it, that, this or an artifact
// phrase is flipped to match last. last is compared case-sensitively, so "Task" is not "task".
IntentClassification refine_intent_with_context(IntentClassification c, std::string_view message,
                                                const std::optional<std::string>& last) {
    const std::string m = utils::to_lower_unicode(message);
    if (c.intent == Intent::Clarify && c.confidence == Confidence::Low) {
        if (!last) return c;
        // Looser than classify_intent: any '?' counts, and a question word may stand anywhere as a
        // whole word, so "and who owns it" becomes a Question.
        const bool asks = m.find('?') != std::string::npos ||
                          std::any_of(kQuestionWords.begin(), kQuestionWords.end(),
                                      [&](const char* w) { return has_word_boundary(m, w); });
        if (asks) {
            c.intent = Intent::Question;
            c.confidence = Confidence::Medium;
            c.matched_rules.emplace_back("context_continuation_question");
            return c;
        }
        // Otherwise the turn continues the previous kind; any value other than "task" or
        // "notes_modification", such as "question", maps to Question.
        c.intent = *last == "task"                 ? Intent::Task
                   : *last == "notes_modification" ? Intent::NotesModification
                                                   : Intent::Question;
        c.confidence = Confidence::Medium;
        c.matched_rules.emplace_back("context_continuation_same_intent");
        return c;
    }
    if (!last || (*last != "task" && *last != "notes_modification")) return c;
    // Explicit rules name both the action and its object, so context does not override them.
    if (has_rule(c, "explicit_notes_modification") || has_rule(c, "explicit_task")) return c;
    // Other High results stand; the implicit-modification rule, which needs only a phrase like
    // "make it shorter" plus existing notes, stays open to redirection, as do Medium and Low
    // results.
    if (c.confidence == Confidence::High &&
        !has_rule(c, "implicit_modification_with_existing_notes") &&
        !has_rule(c, "modify_verb_with_existing_notes"))
        return c;
    // Whole-word checks keep "item" or "thistle" from counting as a reference back.
    const bool refers = contains_any(m, kArtifacts) || has_word_boundary(m, "it") ||
                        has_word_boundary(m, "that") || has_word_boundary(m, "this");
    if (!refers) return c;
    // Only a switch between Task and NotesModification happens; other intents, or a result already
    // matching last, come back as they were. "make it more formal" after "task" turns the High
    // modification into Task, Medium.
    if (*last == "task" && c.intent == Intent::NotesModification) {
        c.intent = Intent::Task;
        c.confidence = Confidence::Medium;
        c.matched_rules.emplace_back("context_refinement_task_from_notes_mod");
    } else if (*last == "notes_modification" && c.intent == Intent::Task) {
        c.intent = Intent::NotesModification;
        c.confidence = Confidence::Medium;
        c.matched_rules.emplace_back("context_refinement_notes_mod_from_task");
    }
    return c;
}

std::string_view intent_name(Intent intent) {
    switch (intent) {
        case Intent::Question:
            return "Question";
        case Intent::NotesModification:
            return "NotesModification";
        case Intent::Task:
            return "Task";
        case Intent::Undo:
            return "Undo";
        case Intent::Clarify:
            return "Clarify";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "";
}

std::string_view confidence_name(Confidence confidence) {
    switch (confidence) {
        case Confidence::High:
            return "High";
        case Confidence::Medium:
            return "Medium";
        case Confidence::Low:
            return "Low";
    }
    return "";
}

}  // namespace rag::intent
