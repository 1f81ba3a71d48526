#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// Lecture notes: the study document the lecture pass asks the model for, beside its
// markdown. Pure functions. Thread-safety: any thread.
namespace summary::templates::lecture {

struct KeyConcept {
    std::string term;
    std::string explanation;
};

struct Definition {
    std::string term;
    std::string definition;
};

struct HomeworkAssignment {
    std::string description;
    std::optional<std::string> due_date_hint;
};

struct ReadingAssigned {
    std::string citation;
    bool optional = false;
};

struct LectureSummaryJson {
    std::string title;
    std::string topic;
    std::vector<KeyConcept> key_concepts;
    std::vector<Definition> definitions;
    std::vector<std::string> examples_given;
    std::vector<HomeworkAssignment> homework_assignments;
    std::vector<ReadingAssigned> readings_assigned;
    std::vector<std::string> exam_topics_mentioned;
    std::vector<std::string> questions_to_review;
};

// Reads the document from a JSON value; a missing required key, a duplicate or a wrong type
// (null included, except in due_date_hint) rejects it whole.
[[nodiscard]] Result<LectureSummaryJson> read_lecture_json(const nlohmann::json& value);
// All nine keys in order; an absent hint as null.
nlohmann::ordered_json write_lecture_json(const LectureSummaryJson& value);

// The trimmed text between the first "<name>" and the first "</name>" after it.
std::optional<std::string> extract_tag(std::string_view text, std::string_view name);

// The markdown block (else the whole reply, trimmed) and the json block read as a document
// (absent when missing or rejected).
std::pair<std::string, std::optional<LectureSummaryJson>> parse_lecture_response(
    std::string_view reply);

}  // namespace summary::templates::lecture
