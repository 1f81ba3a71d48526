#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/decode.h"
#include "result.h"

// The summary template document: the sections a summary has, in order, and how each is
// written. The same JSON form is read from files, library rows and command arguments.
// Pure functions. Thread-safety: any thread.
namespace summary::templates {

struct TemplateSection {
    std::string id;  // a fresh UUID v4 when the key is absent on reading
    std::string title;
    std::string instruction;
    std::string format;  // "auto", "prose", "list", "table", "string"; validation checks it
    std::optional<std::string> item_format;          // key `itemFormat`
    std::optional<std::string> example_item_format;  // key `exampleItemFormat`
};

struct Template {
    std::string name;
    std::string description;
    std::vector<TemplateSection> sections;

    // Nothing when valid, else the message of the first failed rule.
    [[nodiscard]] std::optional<std::string> validate() const;
    // The skeleton the model fills: a title line, then one heading (or, built-in, a bold
    // title) per section.
    [[nodiscard]] std::string to_markdown_structure(bool is_builtin) const;
    // The per-section writing rules for the final prompt; format texts in English.
    [[nodiscard]] std::string to_section_instructions(bool is_builtin) const;
};

// Reads a template from a JSON value (no validation). Errors: "missing field `x`", the JSON
// reader's type errors.
[[nodiscard]] Result<Template> read_template(const nlohmann::json& value);
// Compact JSON: keys name, description, sections; optional section keys only when present.
std::string write_template(const Template& value);
nlohmann::ordered_json template_to_json(const Template& value);

// Reads and validates one JSON text. Errors: "Failed to parse template JSON: <reader
// message>" (also for a key given twice), or the validation message unchanged.
[[nodiscard]] Result<Template> validate_and_parse_template(std::string_view json_text);

}  // namespace summary::templates

template <>
struct json::Decoder<summary::templates::Template> {
    static Result<summary::templates::Template> decode(const nlohmann::json& value);
};
