/*
 * Table-driven tests pin down the keyword classifier's rule priority, the context refinement
 * applied on top of it, and the whole-word test, with a scoped trace naming each failing case.
 */
#include "rag/intent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace rag::intent {
namespace {

using ::testing::ElementsAreArray;

// Each case lists the single rule name classify_intent should report; paired cases with and
// without notes show which rules need existing notes.
TEST(ClassifyIntent, FirstMatchingRuleDecides) {
    struct Case {
        const char* message;
        bool notes;
        Intent intent;
        Confidence confidence;
        const char* rule;
    };
    // Edge cases included: "go back" inside a question still wins as undo, "however" passes as a
    // question through its "how" prefix, and empty or blank input ends at the fallback rule.
    const Case cases[] = {
        {"Restore the old intro", false, Intent::Undo, Confidence::High, "undo_pattern_match"},
        {"how do I go back to the start?", true, Intent::Undo, Confidence::High,
         "undo_pattern_match"},
        {"Make the summary shorter", false, Intent::NotesModification, Confidence::High,
         "explicit_notes_modification"},
        {"Make the summary shorter", true, Intent::NotesModification, Confidence::High,
         "explicit_notes_modification"},
        {"make it shorter", true, Intent::NotesModification, Confidence::High,
         "implicit_modification_with_existing_notes"},
        {"make it shorter", false, Intent::Clarify, Confidence::Low, "no_pattern_matched"},
        {"please improve the wording", true, Intent::NotesModification, Confidence::Medium,
         "modify_verb_with_existing_notes"},
        {"please improve the wording", false, Intent::Clarify, Confidence::Low,
         "no_pattern_matched"},
        {"Summarize the meeting", true, Intent::NotesModification, Confidence::Medium,
         "full_rewrite_with_existing_notes"},
        {"Summarize the meeting", false, Intent::Clarify, Confidence::Low, "full_rewrite_no_notes"},
        {"Write an email to the client", false, Intent::Task, Confidence::High, "explicit_task"},
        {"Draft something for Monday", false, Intent::Clarify, Confidence::Low,
         "task_verb_without_noun"},
        {"List the decisions", false, Intent::Clarify, Confidence::Low, "task_verb_without_noun"},
        {"Follow up with the vendor", false, Intent::Task, Confidence::Medium, "follow_up_pattern"},
        {"Send a follow-up", false, Intent::Task, Confidence::High, "explicit_task"},
        {"What did they decide?", false, Intent::Question, Confidence::High, "question_pattern"},
        {"However, the budget", false, Intent::Question, Confidence::High, "question_pattern"},
        {"the budget?", false, Intent::Question, Confidence::High, "question_pattern"},
        {"  WHAT\u00a0 ", false, Intent::Question, Confidence::High, "question_pattern"},
        {"Explain the budget", false, Intent::Question, Confidence::Medium, "implicit_question"},
        {"", false, Intent::Clarify, Confidence::Low, "no_pattern_matched"},
        {" \t ", true, Intent::Clarify, Confidence::Low, "no_pattern_matched"},
    };
    // EXPECT rather than ASSERT keeps checking the remaining cases after one fails.
    for (const Case& c : cases) {
        // Several messages appear twice, so the trace adds a notes marker to tell the two failures
        // apart.
        SCOPED_TRACE(std::string(c.message) + (c.notes ? " (notes)" : ""));
        const IntentClassification r = classify_intent(c.message, c.notes);
        EXPECT_EQ(r.intent, c.intent);
        EXPECT_EQ(r.confidence, c.confidence);
        // A one-element ElementsAreArray also fails if any extra rule name was recorded.
        EXPECT_THAT(r.matched_rules, ElementsAreArray({c.rule}));
    }
}

// Each case runs classify_intent first and feeds its result to refine_intent_with_context, so the
// expected rules show the classifier's rule followed by any refinement rule.
TEST(RefineIntent, PreviousAnswerDecidesWeakOrAmbiguousTurns) {
    struct Case {
        const char* message;
        bool notes;
        std::optional<std::string> last;
        Intent intent;
        Confidence confidence;
        std::vector<std::string> rules;
    };
    // Cases cover no previous answer, each previous kind continuing a fallback, a question word
    // overriding continuation, both Task and NotesModification flips, a capitalized "Task" that
    // matches nothing, and explicit or undo results that context leaves alone.
    const std::vector<Case> cases = {
        {"the budget part",
         false,
         std::nullopt,
         Intent::Clarify,
         Confidence::Low,
         {"no_pattern_matched"}},
        {"the budget part",
         false,
         "question",
         Intent::Question,
         Confidence::Medium,
         {"no_pattern_matched", "context_continuation_same_intent"}},
        {"the budget part",
         false,
         "task",
         Intent::Task,
         Confidence::Medium,
         {"no_pattern_matched", "context_continuation_same_intent"}},
        {"the budget part",
         false,
         "notes_modification",
         Intent::NotesModification,
         Confidence::Medium,
         {"no_pattern_matched", "context_continuation_same_intent"}},
        {"and who owns it",
         false,
         "task",
         Intent::Question,
         Confidence::Medium,
         {"no_pattern_matched", "context_continuation_question"}},
        {"make it more formal",
         true,
         "task",
         Intent::Task,
         Confidence::Medium,
         {"implicit_modification_with_existing_notes", "context_refinement_task_from_notes_mod"}},
        {"make it more formal",
         true,
         "notes_modification",
         Intent::NotesModification,
         Confidence::High,
         {"implicit_modification_with_existing_notes"}},
        {"Follow up on the list",
         false,
         "notes_modification",
         Intent::NotesModification,
         Confidence::Medium,
         {"follow_up_pattern", "context_refinement_notes_mod_from_task"}},
        {"Follow up on the list",
         false,
         "Task",
         Intent::Task,
         Confidence::Medium,
         {"follow_up_pattern"}},
        // "item" holds no word "it": nothing refers back, so nothing changes.
        {"improve each item",
         true,
         "task",
         Intent::NotesModification,
         Confidence::Medium,
         {"modify_verb_with_existing_notes"}},
        {"Write an email about it",
         false,
         "notes_modification",
         Intent::Task,
         Confidence::High,
         {"explicit_task"}},
        {"Restore it", false, "task", Intent::Undo, Confidence::High, {"undo_pattern_match"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " after " + c.last.value_or("(none)"));
        const IntentClassification r =
            refine_intent_with_context(classify_intent(c.message, c.notes), c.message, c.last);
        EXPECT_EQ(r.intent, c.intent);
        EXPECT_EQ(r.confidence, c.confidence);
        // Comparing the whole vector checks that refinement keeps the classifier's rule first and
        // appends at most one name.
        EXPECT_EQ(r.matched_rules, c.rules);
    }
}

// Only ASCII letters on either side block a match, as the cases below show from both directions.
TEST(HasWordBoundary, AsciiLettersAloneJoinWords) {
    // "it" sits inside "item" followed by "e", so it is not a whole word.
    EXPECT_FALSE(has_word_boundary("each item", "it"));
    // The only "is" in "this" follows an "h".
    EXPECT_FALSE(has_word_boundary("this", "is"));
    // An apostrophe ends the word, so "what's" still counts as "what".
    EXPECT_TRUE(has_word_boundary("what's next", "what"));
    EXPECT_TRUE(has_word_boundary("itself or it", "it"));  // a later occurrence counts
    EXPECT_TRUE(has_word_boundary("3it\xc3\xa9", "it"));   // digits and non-ASCII bytes bound
    // A match spanning the whole text has the string's ends as its boundaries on both sides.
    EXPECT_TRUE(has_word_boundary("it", "it"));
}

}  // namespace
}  // namespace rag::intent
