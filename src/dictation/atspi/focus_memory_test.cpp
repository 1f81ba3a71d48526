/*
 * Tests FocusMemory through a table of cases. Each case builds a fresh memory, replays its Signal
 * values in order, and compares latest_of for the asked names with the wanted element. A signal
 * with new_owner set goes to on_name_owner_changed, and any other to on_event. A second test
 * checks that a seed fills only an empty slot and that clear forgets everything.
 */
#include "dictation/atspi/focus_memory.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dictation::atspi {
namespace {

constexpr const char* kObject = "org.a11y.atspi.Event.Object";
constexpr const char* kFocus = "org.a11y.atspi.Event.Focus";

// One signal as the bus delivers it; with `new_owner` set, a NameOwnerChanged of `sender`
// ("": to no owner).
struct Signal {
    // The defaults make a gained StateChanged focus, so focused() only needs the sender and the
    // path.
    const char* sender;
    const char* path = "";
    const char* interface = kObject;
    const char* member = "StateChanged";
    const char* detail = "focused";
    int detail1 = 1;
    const char* new_owner = nullptr;
};

Signal focused(const char* sender, const char* path) {
    return {sender, path};
}
Signal lost(const char* sender, const char* path) {
    // detail1 0 turns it into a lost focus, which the memory must ignore.
    return {sender, path, kObject, "StateChanged", "focused", 0};
}
Signal owner_changed(const char* sender, const char* new_owner) {
    // The empty interface, member and detail are never read: a non-null new_owner routes the
    // signal to on_name_owner_changed.
    return {sender, "", "", "", "", 0, new_owner};
}
Signal left(const char* sender) {
    // An empty new owner means the sender left the bus.
    return owner_changed(sender, "");
}

// Printed with a failing case, so the message shows what was actually returned.
std::string show(const std::optional<ElementRef>& element) {
    return element ? element->bus_name + " " + element->path : "none";
}

TEST(FocusMemory, KeepsEachApplicationsLastFocusedElement) {
    const std::vector<std::string> editor{":1.7"};
    const std::vector<std::string> mail{":1.9"};
    const std::vector<std::string> both{":1.7", ":1.9"};
    const ElementRef entry{":1.7", "/org/a11y/atspi/accessible/12"};
    const ElementRef body{":1.7", "/org/a11y/atspi/accessible/30"};
    const ElementRef field{":1.9", "/org/a11y/atspi/accessible/5"};
    struct Case {
        const char* what;
        std::vector<Signal> signals;
        std::vector<std::string> asked;
        std::optional<ElementRef> want;
    };
    // Example, "of several asked, the most recent": :1.9 gets order 1 and :1.7 order 2, so
    // latest_of(both) returns entry; swapping the two signals returns field.
    const Case cases[] = {
        {"a focus", {focused(":1.7", "/org/a11y/atspi/accessible/12")}, editor, entry},
        {"nothing heard", {}, editor, std::nullopt},
        {"another application's focus is not this one's",
         {focused(":1.9", "/org/a11y/atspi/accessible/5")},
         editor,
         std::nullopt},
        {"the focus lost to a key grab keeps the element",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"),
          lost(":1.7", "/org/a11y/atspi/accessible/12")},
         editor,
         entry},
        {"a later focus in the same application replaces it",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"),
          focused(":1.7", "/org/a11y/atspi/accessible/30")},
         editor,
         body},
        {"two applications each keep their own",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"),
          focused(":1.9", "/org/a11y/atspi/accessible/5")},
         editor,
         entry},
        {"of several asked, the most recent",
         {focused(":1.9", "/org/a11y/atspi/accessible/5"),
          focused(":1.7", "/org/a11y/atspi/accessible/12")},
         both,
         entry},
        {"of several asked, the most recent (other order)",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"),
          focused(":1.9", "/org/a11y/atspi/accessible/5")},
         both,
         field},
        {"an application leaving the bus takes its element",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"),
          focused(":1.9", "/org/a11y/atspi/accessible/5"), left(":1.7")},
         both,
         field},
        {"and the other application keeps its own",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"),
          focused(":1.9", "/org/a11y/atspi/accessible/5"), left(":1.9")},
         editor,
         entry},
        {"an owner change to a new owner keeps it",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"), owner_changed(":1.7", ":1.7")},
         editor,
         entry},
        {"a new focus after leaving is remembered again",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"), left(":1.7"),
          focused(":1.7", "/org/a11y/atspi/accessible/30")},
         editor,
         body},
        {"the legacy focus event counts",
         {{":1.7", "/org/a11y/atspi/accessible/12", kFocus, "Focus", "", 0}},
         editor,
         entry},
        {"other state changes do not",
         {{":1.7", "/org/a11y/atspi/accessible/12", kObject, "StateChanged", "active", 1},
          {":1.7", "/org/a11y/atspi/accessible/12", kObject, "StateChanged", "selected", 1}},
         editor,
         std::nullopt},
        {"the null object is no element",
         {focused(":1.7", "/org/a11y/atspi/accessible/12"),
          focused(":1.7", "/org/a11y/atspi/null")},
         editor,
         entry},
        {"a well-known name sends no signals",
         {focused("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")},
         std::vector<std::string>{"org.a11y.atspi.Registry"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh memory per case, so orders restart at 1 and no case sees another's entries.
        FocusMemory memory;
        for (const auto& signal : c.signals) {
            if (signal.new_owner)
                memory.on_name_owner_changed(signal.sender, signal.new_owner);
            else
                memory.on_event(signal.sender, signal.path, signal.interface, signal.member,
                                signal.detail, signal.detail1);
        }
        auto got = memory.latest_of(c.asked);
        EXPECT_EQ(got, c.want) << c.what << ": " << show(got);
    }
}

TEST(FocusMemory, ASeedNeverReplacesAHeardFocus) {
    const std::vector<std::string> editor{":1.7"};
    FocusMemory memory;
    // With nothing stored, the seed takes order 1 and is what latest_of returns.
    memory.seed({":1.7", "/a/1"});
    EXPECT_EQ(memory.latest_of(editor), (ElementRef{":1.7", "/a/1"}));
    // The heard focus takes order 2 and replaces the entry; the second seed finds the application
    // already stored and changes nothing.
    memory.on_event(":1.7", "/a/2", kObject, "StateChanged", "focused", 1);
    memory.seed({":1.7", "/a/1"});
    EXPECT_EQ(memory.latest_of(editor), (ElementRef{":1.7", "/a/2"}));
    memory.clear();
    EXPECT_EQ(memory.latest_of(editor), std::nullopt);
}

}  // namespace
}  // namespace dictation::atspi
