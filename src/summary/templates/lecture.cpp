#include "summary/templates/lecture.h"

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "utils/text.h"

namespace json {

template <>
struct Decoder<summary::templates::lecture::KeyConcept> {
    static Result<summary::templates::lecture::KeyConcept> decode(const nlohmann::json& value) {
        using T = summary::templates::lecture::KeyConcept;
        static const auto reader = RecordReader<T>("KeyConcept")
                                       .field("term", &T::term)
                                       .field("explanation", &T::explanation);
        return reader.read(value);
    }
};

template <>
struct Decoder<summary::templates::lecture::Definition> {
    static Result<summary::templates::lecture::Definition> decode(const nlohmann::json& value) {
        using T = summary::templates::lecture::Definition;
        static const auto reader = RecordReader<T>("Definition")
                                       .field("term", &T::term)
                                       .field("definition", &T::definition);
        return reader.read(value);
    }
};

template <>
struct Decoder<summary::templates::lecture::HomeworkAssignment> {
    static Result<summary::templates::lecture::HomeworkAssignment> decode(
        const nlohmann::json& value) {
        using T = summary::templates::lecture::HomeworkAssignment;
        static const auto reader = RecordReader<T>("HomeworkAssignment")
                                       .field("description", &T::description)
                                       .optional("due_date_hint", &T::due_date_hint);
        return reader.read(value);
    }
};

template <>
struct Decoder<summary::templates::lecture::ReadingAssigned> {
    static Result<summary::templates::lecture::ReadingAssigned> decode(
        const nlohmann::json& value) {
        using T = summary::templates::lecture::ReadingAssigned;
        static const auto reader = RecordReader<T>("ReadingAssigned")
                                       .field("citation", &T::citation)
                                       .with_default("optional", &T::optional, false);
        return reader.read(value);
    }
};

}  // namespace json

namespace summary::templates::lecture {

Result<LectureSummaryJson> read_lecture_json(const nlohmann::json& value) {
    using T = LectureSummaryJson;
    static const auto reader =
        json::RecordReader<T>("LectureSummaryJson")
            .field("title", &T::title)
            .field("topic", &T::topic)
            .with_default("key_concepts", &T::key_concepts, decltype(T::key_concepts){})
            .with_default("definitions", &T::definitions, decltype(T::definitions){})
            .with_default("examples_given", &T::examples_given, decltype(T::examples_given){})
            .with_default("homework_assignments", &T::homework_assignments,
                          decltype(T::homework_assignments){})
            .with_default("readings_assigned", &T::readings_assigned,
                          decltype(T::readings_assigned){})
            .with_default("exam_topics_mentioned", &T::exam_topics_mentioned,
                          decltype(T::exam_topics_mentioned){})
            .with_default("questions_to_review", &T::questions_to_review,
                          decltype(T::questions_to_review){});
    return reader.read(value);
}

nlohmann::ordered_json write_lecture_json(const LectureSummaryJson& value) {
    using Json = nlohmann::ordered_json;
    Json out;
    out["title"] = value.title;
    out["topic"] = value.topic;
    Json concepts = Json::array();
    for (const auto& c : value.key_concepts)
        concepts.push_back(Json{{"term", c.term}, {"explanation", c.explanation}});
    out["key_concepts"] = std::move(concepts);
    Json definitions = Json::array();
    for (const auto& d : value.definitions)
        definitions.push_back(Json{{"term", d.term}, {"definition", d.definition}});
    out["definitions"] = std::move(definitions);
    out["examples_given"] = value.examples_given;
    Json homework = Json::array();
    for (const auto& h : value.homework_assignments) {
        Json item;
        item["description"] = h.description;
        item["due_date_hint"] = h.due_date_hint ? Json(*h.due_date_hint) : Json(nullptr);
        homework.push_back(std::move(item));
    }
    out["homework_assignments"] = std::move(homework);
    Json readings = Json::array();
    for (const auto& r : value.readings_assigned)
        readings.push_back(Json{{"citation", r.citation}, {"optional", r.optional}});
    out["readings_assigned"] = std::move(readings);
    out["exam_topics_mentioned"] = value.exam_topics_mentioned;
    out["questions_to_review"] = value.questions_to_review;
    return out;
}

std::optional<std::string> extract_tag(std::string_view text, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    auto begin = text.find(open);
    if (begin == std::string_view::npos) return std::nullopt;
    begin += open.size();
    auto end = text.find(close, begin);
    if (end == std::string_view::npos) return std::nullopt;
    return utils::trim(text.substr(begin, end - begin));
}

std::pair<std::string, std::optional<LectureSummaryJson>> parse_lecture_response(
    std::string_view reply) {
    auto markdown = extract_tag(reply, "markdown");
    std::string text = markdown ? std::move(*markdown) : utils::trim(reply);
    std::optional<LectureSummaryJson> document;
    if (auto block = extract_tag(reply, "json")) {
        if (auto parsed = json::parse_strict(*block)) {
            if (auto read = read_lecture_json(*parsed)) document = std::move(*read);
        }
    }
    return {std::move(text), std::move(document)};
}

}  // namespace summary::templates::lecture
