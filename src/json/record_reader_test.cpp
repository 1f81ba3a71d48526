/*
 * Exercises RecordReader, EnumReader, Patch and parse_strict together on a notice record with
 * optional and required fields, unit and data-carrying enumerations, and nested records. Decoder
 * specialisations tie each type to a reader held in a function-local static, so
 * json::decode<Notice> reaches Action and the enumerations through json::decode of each field. The
 * tests feed JSON values to these readers and compare either the decoded fields or the exact error
 * text. They cover objects, arrays, defaults, trailing fields, patches and writing a record back.
 */
#include "json/record_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/enum_reader.h"
#include "json/parse_strict.h"
#include "json/patch.h"

// A notice record shaped like the notifications the interface sends: optional and required
// fields, plain and data-carrying enumerations, and a list of nested records.
namespace {

// The unit names registered in Decoder<Priority> follow this order, which is the order an
// unknown-variant error lists them in.
enum class Priority { Low, Normal, High, Critical };
enum class ActionType { Button, Reply };

// The tag selects which of minutes and message is meaningful: Reminder fills minutes, Failure
// fills message, and the unit variants leave both at their defaults.
struct Kind {
    enum class Tag { Stopped, Reminder, Failure, Test } tag = Tag::Test;
    std::uint64_t minutes = 0;
    std::string message;
};

// Works the same way as Kind: seconds is meaningful only for the Seconds tag.
struct Timeout {
    enum class Tag { Never, Seconds, Default } tag = Tag::Default;
    std::uint64_t seconds = 0;
};

// Decoded as a nested record inside Notice's actions list, from either an object or a
// three-element array.
struct Action {
    std::string id;
    std::string title;
    ActionType action_type = ActionType::Button;
};

// The Notice reader declares these fields in this same order, so the array form of a notice lists
// them at these positions.
struct Notice {
    std::optional<std::string> id;
    std::string title;
    Kind kind;
    Priority priority = Priority::Normal;
    Timeout timeout;
    bool sound = false;
    std::vector<Action> actions;
    std::optional<std::string> action_url;
};

}  // namespace

template <>
struct json::Decoder<Priority> {
    static Result<Priority> decode(const nlohmann::json& value) {
        // Built once on the first call as a function-local static, then shared by every later
        // decode.
        static const auto reader = json::EnumReader<Priority>()
                                       .unit("Low", Priority::Low)
                                       .unit("Normal", Priority::Normal)
                                       .unit("High", Priority::High)
                                       .unit("Critical", Priority::Critical);
        return reader.read(value);
    }
};

template <>
struct json::Decoder<ActionType> {
    static Result<ActionType> decode(const nlohmann::json& value) {
        static const auto reader = json::EnumReader<ActionType>()
                                       .unit("Button", ActionType::Button)
                                       .unit("Reply", ActionType::Reply);
        return reader.read(value);
    }
};

template <>
struct json::Decoder<Kind> {
    static Result<Kind> decode(const nlohmann::json& value) {
        using Tag = Kind::Tag;
        // Reminder and Failure are data variants. A map such as {"Reminder": 15} decodes 15 as u64
        // and passes it to the lambda, while the bare string "Reminder" is refused as a unit
        // variant where a newtype one is due.
        static const auto reader = json::EnumReader<Kind>()
                                       .unit("Stopped", Kind{Tag::Stopped})
                                       .data<std::uint64_t>("Reminder",
                                                            [](std::uint64_t minutes) {
                                                                return Kind{Tag::Reminder, minutes};
                                                            })
                                       .data<std::string>("Failure",
                                                          [](std::string text) {
                                                              // Minutes is set to zero explicitly so that, by
                                                              // aggregate order, the text lands in message.
                                                              return Kind{Tag::Failure, 0, text};
                                                          })
                                       .unit("Test", Kind{Tag::Test});
        return reader.read(value);
    }
};

template <>
struct json::Decoder<Timeout> {
    static Result<Timeout> decode(const nlohmann::json& value) {
        using Tag = Timeout::Tag;
        static const auto reader = json::EnumReader<Timeout>()
                                       .unit("Never", Timeout{Tag::Never})
                                       .data<std::uint64_t>("Seconds",
                                                            [](std::uint64_t s) {
                                                                return Timeout{Tag::Seconds, s};
                                                            })
                                       .unit("Default", Timeout{Tag::Default});
        return reader.read(value);
    }
};

template <>
struct json::Decoder<Action> {
    static Result<Action> decode(const nlohmann::json& value) {
        // Every Action field is required, so a two-element array or an object without action_type
        // fails.
        static const auto reader = json::RecordReader<Action>("Action")
                                       .field("id", &Action::id)
                                       .field("title", &Action::title)
                                       .field("action_type", &Action::action_type);
        return reader.read(value);
    }
};

template <>
struct json::Decoder<Notice> {
    static Result<Notice> decode(const nlohmann::json& value) {
        // Eight fields are declared, so the array form needs eight elements; the two optional ones
        // still take a position.
        static const auto reader = json::RecordReader<Notice>("Notice")
                                       .optional("id", &Notice::id)
                                       .field("title", &Notice::title)
                                       .field("kind", &Notice::kind)
                                       .field("priority", &Notice::priority)
                                       .field("timeout", &Notice::timeout)
                                       .field("sound", &Notice::sound)
                                       .field("actions", &Notice::actions)
                                       .optional("action_url", &Notice::action_url);
        return reader.read(value);
    }
};

namespace {

// The smallest object that decodes: every required Notice key with a valid value and neither
// optional key.
const char* const kMinimal =
    R"({"title": "Hi", "kind": "Test", "priority": "Normal", "timeout": "Default",
        "sound": true, "actions": []})";

// Reduces a decode to "ok" or its error text, so the tables can compare outcomes as plain strings.
std::string outcome(const nlohmann::json& value) {
    auto notice = json::decode<Notice>(value);
    return notice ? "ok" : notice.error();
}

TEST(JsonRecordReader, ReadsTheRequiredKeysAlone) {
    auto notice = json::decode<Notice>(nlohmann::json::parse(kMinimal));
    ASSERT_TRUE(notice) << notice.error();
    EXPECT_EQ(notice->id, std::nullopt);
    EXPECT_EQ(notice->title, "Hi");
    EXPECT_EQ(notice->kind.tag, Kind::Tag::Test);
    EXPECT_EQ(notice->timeout.tag, Timeout::Tag::Default);
    EXPECT_TRUE(notice->sound);
    EXPECT_TRUE(notice->actions.empty());
    EXPECT_EQ(notice->action_url, std::nullopt);
}

TEST(JsonRecordReader, EachKeyIsCheckedByItsRules) {
    struct Case {
        const char* key;
        const char* value;  // JSON text; nullptr removes the key
        const char* outcome;
    };
    // Each case edits one key of kMinimal. An absent required key names its field, and optional
    // keys accept null. Unknown keys such as category are ignored, and enumeration names are
    // case-sensitive. A map with two variant keys is refused, and errors from a nested Action
    // surface unchanged from inside the list.
    const Case cases[] = {
        {"title", nullptr, "missing field `title`"},
        {"actions", nullptr, "missing field `actions`"},
        {"sound", nullptr, "missing field `sound`"},
        {"timeout", nullptr, "missing field `timeout`"},
        {"title", "null", "invalid type: null, expected a string"},
        {"id", "null", "ok"},
        {"id", R"("n-1")", "ok"},
        {"id", "5", "invalid type: integer `5`, expected a string"},
        {"action_url", "null", "ok"},
        {"action_url", "[]", "invalid type: sequence, expected a string"},
        {"category", R"("system")", "ok"},
        {"sound", R"("yes")", R"(invalid type: string "yes", expected a boolean)"},
        {"kind", R"({"Reminder": 0})", "ok"},
        {"kind", R"("Reminder")", "invalid type: unit variant, expected newtype variant"},
        {"kind", R"({"Reminder": -1})", "invalid value: integer `-1`, expected u64"},
        {"kind", R"({"Reminder": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"kind", R"({"Failure": "disk full"})", "ok"},
        {"kind", R"("Failure")", "invalid type: unit variant, expected newtype variant"},
        {"kind", R"({"Test": null})", "ok"},
        {"kind", R"({"Test": null, "Stopped": null})",
         "invalid value: map, expected map with a single key"},
        {"kind", R"("Meeting")",
         "unknown variant `Meeting`, expected one of `Stopped`, `Reminder`, `Failure`, `Test`"},
        {"kind", R"("test")",
         "unknown variant `test`, expected one of `Stopped`, `Reminder`, `Failure`, `Test`"},
        {"priority", R"("High")", "ok"},
        {"priority", R"("high")",
         "unknown variant `high`, expected one of `Low`, `Normal`, `High`, `Critical`"},
        {"priority", R"({"Critical": null})", "ok"},
        {"priority", "1", "invalid type: integer `1`, expected string or map"},
        {"timeout", R"({"Seconds": 10})", "ok"},
        {"timeout", R"("Seconds")", "invalid type: unit variant, expected newtype variant"},
        {"actions", "{}", "invalid type: map, expected a sequence"},
        {"actions", R"([{"id": "a", "title": "Open", "action_type": "Reply"}])", "ok"},
        {"actions", R"([["a", "Open", "Button"]])", "ok"},
        {"actions", R"([["a", "Open"]])",
         "invalid length 2, expected struct Action with 3 elements"},
        {"actions", R"([{"id": "a", "title": "Open"}])", "missing field `action_type`"},
        {"actions", R"([{"id": "a", "title": "Open", "action_type": "button"}])",
         "unknown variant `button`, expected `Button` or `Reply`"},
        {"actions", R"(["Button"])", R"(invalid type: string "Button", expected struct Action)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(absent)"));
        // Parsing kMinimal afresh for each case keeps one case's edit from leaking into the next.
        auto value = nlohmann::json::parse(kMinimal);
        if (c.value) {
            value[c.key] = nlohmann::json::parse(c.value);
        } else {
            value.erase(c.key);
        }
        EXPECT_EQ(outcome(value), c.outcome);
    }
}

TEST(JsonRecordReader, FieldValuesAreReadIntoTheRecord) {
    // The actions list mixes an object element and an array element, so each nested record may
    // take either form on its own.
    auto notice = json::decode<Notice>(nlohmann::json::parse(R"({
        "id": "n-1", "title": "Hi", "kind": {"Failure": "disk full"},
        "priority": {"Critical": null}, "timeout": {"Seconds": 10}, "sound": false,
        "actions": [{"id": "a", "title": "Open", "action_type": "Reply"}, ["b", "Later", "Button"]],
        "action_url": "/action-items?filter=overdue"})"));
    ASSERT_TRUE(notice) << notice.error();
    EXPECT_EQ(notice->id, "n-1");
    EXPECT_EQ(notice->kind.tag, Kind::Tag::Failure);
    EXPECT_EQ(notice->kind.message, "disk full");
    EXPECT_EQ(notice->priority, Priority::Critical);
    EXPECT_EQ(notice->timeout.tag, Timeout::Tag::Seconds);
    EXPECT_EQ(notice->timeout.seconds, 10u);
    EXPECT_FALSE(notice->sound);
    ASSERT_EQ(notice->actions.size(), 2u);
    EXPECT_EQ(notice->actions[0].action_type, ActionType::Reply);
    EXPECT_EQ(notice->actions[1].id, "b");
    EXPECT_EQ(notice->actions[1].title, "Later");
    EXPECT_EQ(notice->action_url, "/action-items?filter=overdue");
}

TEST(JsonRecordReader, ReadsFromAnArrayInFieldOrder) {
    // Positions follow the reader's declaration order: null for id, then title, kind, priority,
    // timeout, sound, actions and action_url.
    auto notice = json::decode<Notice>(nlohmann::json::parse(
        R"([null, "Hi", {"Reminder": 15}, "High", "Never", true, [], "/x"])"));
    ASSERT_TRUE(notice) << notice.error();
    EXPECT_EQ(notice->id, std::nullopt);
    EXPECT_EQ(notice->title, "Hi");
    EXPECT_EQ(notice->kind.tag, Kind::Tag::Reminder);
    EXPECT_EQ(notice->kind.minutes, 15u);
    EXPECT_EQ(notice->priority, Priority::High);
    EXPECT_EQ(notice->timeout.tag, Timeout::Tag::Never);
    EXPECT_EQ(notice->action_url, "/x");

    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        // Optional fields still take their place in an array.
        {R"([null, "Hi", "Test", "Normal", "Default", true, []])",
         "invalid length 7, expected struct Notice with 8 elements"},
        {"[]", "invalid length 0, expected struct Notice with 8 elements"},
        {R"([null, "Hi", "Test", "Normal", "Default", true, [], null, 9])",
         "invalid length 9, expected fewer elements in array"},
        // Elements are read in order, so a bad one is reported before the length.
        {R"([null, 5])", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(nlohmann::json::parse(c.text)), c.outcome);
    }
}

TEST(JsonRecordReader, OtherValuesAreNotARecord) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // Strings, null, integers and booleans all fail with the value described and the struct named;
    // only objects and arrays are read as records.
    const Case cases[] = {
        {R"("x")", R"(invalid type: string "x", expected struct Notice)"},
        {"null", "invalid type: null, expected struct Notice"},
        {"5", "invalid type: integer `5`, expected struct Notice"},
        {"true", "invalid type: boolean `true`, expected struct Notice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(nlohmann::json::parse(c.text)), c.outcome);
    }
}

// The object holds only title, with the wrong type. Its decode error wins over the six absent
// required keys because present keys are decoded first.
TEST(JsonRecordReader, PresentValuesAreCheckedBeforeMissingKeys) {
    EXPECT_EQ(outcome(nlohmann::json::parse(R"({"title": 5})")),
              "invalid type: integer `5`, expected a string");
}

// The repeat is caught by parse_strict while it builds the document, so the failure is the
// duplicate-field text and the record reader never runs.
TEST(JsonRecordReader, RepeatedKeyNamesTheField) {
    auto parsed = json::parse_strict(
        R"({"title": "Hi", "kind": "Test", "priority": "Normal", "timeout": "Default",
            "sound": true, "actions": [], "title": "Again"})");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "duplicate field `title`");
}

struct Settings {
    bool enabled = false;
    std::optional<std::string> label;
    std::uint32_t retries = 0;
};

Result<Settings> read_settings(const char* text) {
    // retries is defaulted rather than trailing, so it takes 3 only when absent from an object.
    // with_default converts the int 3 to uint32_t.
    static const auto reader = json::RecordReader<Settings>("Settings")
                                   .field("enabled", &Settings::enabled)
                                   .optional("label", &Settings::label)
                                   .with_default("retries", &Settings::retries, 3);
    return reader.read(nlohmann::json::parse(text));
}

TEST(JsonRecordReader, DefaultedFieldsTakeTheirDefaultOnlyWhenAbsent) {
    EXPECT_EQ(read_settings(R"({"enabled": true})").value().retries, 3u);
    EXPECT_EQ(read_settings(R"({"enabled": true, "retries": 5})").value().retries, 5u);
    EXPECT_EQ(read_settings(R"([true, "a", 7])").value().retries, 7u);
    // An array holds every field: left off its end, a defaulted one is missing, not reset.
    EXPECT_EQ(read_settings(R"([true, null])").error(),
              "invalid length 2, expected struct Settings with 3 elements");
    EXPECT_EQ(read_settings("[]").error(),
              "invalid length 0, expected struct Settings with 3 elements");
    // A defaulted field that is present is decoded as its type reads it, so null is refused for
    // u32 rather than taking the default.
    EXPECT_EQ(read_settings(R"({"enabled": true, "retries": null})").error(),
              "invalid type: null, expected u32");
    EXPECT_EQ(read_settings(R"([true])").error(),
              "invalid length 1, expected struct Settings with 3 elements");
    // Only enabled is required here, and its absence is reported even though retries is present.
    EXPECT_EQ(read_settings(R"({"retries": 1})").error(), "missing field `enabled`");
}

TEST(JsonRecordReader, OneFieldRecordCountsOneElement) {
    struct One {
        std::string name;
    };
    // Chaining on a temporary uses the rvalue overload of field, which moves the reader into the
    // local. The length error for a one-field record reads "1 element", without the plural.
    auto reader = json::RecordReader<One>("One").field("name", &One::name);
    EXPECT_EQ(reader.read(nlohmann::json::array()).error(),
              "invalid length 0, expected struct One with 1 element");
    EXPECT_EQ(reader.read(nlohmann::json::parse(R"(["a"])")).value().name, "a");
}

}  // namespace

namespace {

// A record written back by the declaration that reads it.
struct Entry {
    std::string name;
    std::optional<std::string> note;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> minutes;
    bool active = false;
};

// Returns one static reader, so the writing and reading tests use a single declaration for both
// directions.
const json::RecordReader<Entry>& entry_form() {
    static const auto form = json::RecordReader<Entry>("Entry")
                                 .field("name", &Entry::name)
                                 .optional("note", &Entry::note)
                                 .with_default("count", &Entry::count, 7u)
                                 .field("minutes", &Entry::minutes)
                                 .with_default("active", &Entry::active, false);
    return form;
}

TEST(RecordWriter, WritesEveryFieldInDeclarationOrderAndReadsItBack) {
    // The expected texts show that write() emits every field in declaration order, an empty
    // optional as null and a vector as an array, whatever the values.
    const struct {
        const char* name;
        Entry entry;
        const char* text;
    } cases[] = {
        {"all set",
         {"a", "n", 3, {15, 5}, true},
         R"({"name":"a","note":"n","count":3,"minutes":[15,5],"active":true})"},
        {"empty optional and list",
         {"b", std::nullopt, 0, {}, false},
         R"({"name":"b","note":null,"count":0,"minutes":[],"active":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = entry_form().write(c.entry);
        EXPECT_EQ(written.dump(), c.text);
        // Dumping and parsing again checks the round trip through text. The written object reads
        // back into equal fields, with the defaulted ones read as present values rather than
        // defaults.
        auto read = entry_form().read(nlohmann::json::parse(written.dump()));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->name, c.entry.name);
        EXPECT_EQ(read->note, c.entry.note);
        EXPECT_EQ(read->count, c.entry.count);
        EXPECT_EQ(read->minutes, c.entry.minutes);
        EXPECT_EQ(read->active, c.entry.active);
    }
}

}  // namespace

namespace {

struct Change {
    std::optional<std::string> name;
    json::Patch<std::string> note;
    json::Patch<std::string> link;
};

// note is defaulted and link is trailing, both to an Absent Patch. Absence therefore keeps Absent,
// while null and a value become Null and Value through Decoder<Patch>.
const json::RecordReader<Change>& change_reader() {
    static const auto reader = json::RecordReader<Change>("Change")
                                   .optional("name", &Change::name)
                                   .with_default("note", &Change::note, json::Patch<std::string>{})
                                   .trailing("link", &Change::link, json::Patch<std::string>{});
    return reader;
}

}  // namespace

TEST(JsonRecordReader, PatchFieldsKeepAbsentNullAndValueApart) {
    using State = json::Patch<std::string>::State;
    struct Case {
        const char* text;
        State note;
        State link;
    };
    // In [null,null] the second null reaches Decoder<Patch> for note and gives Null. link, the
    // trailing field left off the end, is filled with its Absent default.
    const Case cases[] = {
        {R"({})", State::Absent, State::Absent},
        {R"({"note":null})", State::Null, State::Absent},
        {R"({"note":"n","link":null})", State::Value, State::Null},
        {R"([null,null])", State::Null, State::Absent},  // a trailing field left off
        {R"([null,"n","l"])", State::Value, State::Value},
    };
    for (const auto& c : cases) {
        auto read = change_reader().read(json::parse_strict(c.text).value());
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(read->note.state, c.note) << c.text;
        EXPECT_EQ(read->link.state, c.link) << c.text;
    }
    // change() on a Value patch gives an outer optional holding an inner optional that holds the
    // string.
    EXPECT_EQ(change_reader().read(json::parse_strict(R"({"note":"n"})").value())->note.change(),
              std::optional<std::optional<std::string>>(std::string("n")));
    // Only trailing fields may be left off.
    EXPECT_EQ(change_reader().read(json::parse_strict("[null]").value()).error(),
              "invalid length 1, expected struct Change with 3 elements");
    // A non-null value is decoded as the patch's type, so an integer where a string is due fails.
    EXPECT_EQ(change_reader().read(json::parse_strict(R"({"note":5})").value()).error(),
              "invalid type: integer `5`, expected a string");
}

TEST(JsonParseStrict, OrderedKeepsTheDocumentOrder) {
    // The ordered variant keeps member order at every level, so the dump repeats the source text
    // exactly. nlohmann::json keeps its keys sorted and would print a before b.
    auto ordered = json::parse_strict_ordered(R"({"b":1,"a":{"d":2,"c":3}})").value();
    EXPECT_EQ(ordered.dump(), R"({"b":1,"a":{"d":2,"c":3}})");
    EXPECT_EQ(json::parse_strict_ordered(R"({"a":1,"a":2})").error(), "duplicate field `a`");
}
