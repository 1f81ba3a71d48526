#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a chat turn about a meeting asks for, decided by fixed English keyword rules.
// Pure functions. Thread-safety: any thread.
namespace rag::intent {

enum class Intent { Question, NotesModification, Task, Undo, Clarify };
enum class Confidence { High, Medium, Low };

struct IntentClassification {
    Intent intent = Intent::Clarify;
    Confidence confidence = Confidence::Low;
    std::vector<std::string> matched_rules;  // rule names in the order they fired
};

// The first of the classifier's rules that holds for the message; exactly one rule name.
IntentClassification classify_intent(std::string_view message, bool has_existing_notes);

// Corrects weak or ambiguous results with the previous answer's type; appends one rule name
// when it changes the result.
IntentClassification refine_intent_with_context(
    IntentClassification classification, std::string_view message,
    const std::optional<std::string>& last_response_type);

// `word` occurs in `text` with no ASCII letter directly before or after it.
bool has_word_boundary(std::string_view text, std::string_view word);

// "Question", "NotesModification" …, and "High", "Medium", "Low": the log names.
std::string_view intent_name(Intent intent);
std::string_view confidence_name(Confidence confidence);

}  // namespace rag::intent
