#include "summary/templates/types.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "prompts/prompt_cache.h"
#include "utils/uuid.h"

namespace summary::templates {
namespace {

// The section as read: the id stays empty-optional when its key is absent.
struct SectionFields {
    std::optional<std::string> id;
    std::string title;
    std::string instruction;
    std::string format;
    std::optional<std::string> item_format;
    std::optional<std::string> example_item_format;
};

Result<TemplateSection> read_section(const nlohmann::json& value) {
    static const auto reader =
        json::RecordReader<SectionFields>("TemplateSection")
            .optional("id", &SectionFields::id)
            .field("title", &SectionFields::title)
            .field("instruction", &SectionFields::instruction)
            .field("format", &SectionFields::format)
            .optional("itemFormat", &SectionFields::item_format)
            .optional("exampleItemFormat", &SectionFields::example_item_format);
    // An id may be absent, never null.
    if (value.is_object()) {
        auto id = value.find("id");
        if (id != value.end() && id->is_null()) TRY(json::decode<std::string>(*id));
    }
    auto fields = TRY(reader.read(value));
    return TemplateSection{fields.id ? std::move(*fields.id) : utils::new_uuid(),
                           std::move(fields.title),
                           std::move(fields.instruction),
                           std::move(fields.format),
                           std::move(fields.item_format),
                           std::move(fields.example_item_format)};
}

struct TemplateFields {
    std::string name;
    std::string description;
    nlohmann::json sections;
};

bool is_known_format(std::string_view format) {
    return format == "auto" || format == "prose" || format == "table" || format == "list" ||
           format == "string";
}

std::string_view format_hint(std::string_view format) {
    if (format == "prose")
        return "Write as bullet points, each bullet containing a full paragraph.";
    if (format == "list") return "Write as a bulleted list with single-line items.";
    if (format == "table") return "Write as a Markdown table.";
    if (format == "string") return "Write as a single concise line.";
    return "Choose the best format for this content.";
}

}  // namespace

Result<Template> read_template(const nlohmann::json& value) {
    static const auto reader = json::RecordReader<TemplateFields>("Template")
                                   .field("name", &TemplateFields::name)
                                   .field("description", &TemplateFields::description)
                                   .field("sections", &TemplateFields::sections);
    auto fields = TRY(reader.read(value));
    if (!fields.sections.is_array())
        return error(
            fmt::format("invalid type: {}, expected a sequence", fields.sections.type_name()));
    Template out{std::move(fields.name), std::move(fields.description), {}};
    out.sections.reserve(fields.sections.size());
    for (const auto& section : fields.sections) out.sections.push_back(TRY(read_section(section)));
    return out;
}

nlohmann::ordered_json template_to_json(const Template& value) {
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    for (const auto& section : value.sections) {
        nlohmann::ordered_json entry;
        entry["id"] = section.id;
        entry["title"] = section.title;
        entry["instruction"] = section.instruction;
        entry["format"] = section.format;
        if (section.item_format) entry["itemFormat"] = *section.item_format;
        if (section.example_item_format) entry["exampleItemFormat"] = *section.example_item_format;
        sections.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["name"] = value.name;
    out["description"] = value.description;
    out["sections"] = std::move(sections);
    return out;
}

std::string write_template(const Template& value) {
    return template_to_json(value).dump();
}

Result<Template> validate_and_parse_template(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text);
    if (!parsed) return error(fmt::format("Failed to parse template JSON: {}", parsed.error()));
    auto read = read_template(*parsed);
    if (!read) return error(fmt::format("Failed to parse template JSON: {}", read.error()));
    if (auto invalid = read->validate()) return error(std::move(*invalid));
    return read;
}

std::optional<std::string> Template::validate() const {
    if (name.empty()) return "Template name cannot be empty";
    if (description.empty()) return "Template description cannot be empty";
    if (sections.empty()) return "Template must have at least one section";
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& section = sections[i];
        if (section.title.empty()) return fmt::format("Section {} has empty title", i);
        if (section.instruction.empty())
            return fmt::format("Section '{}' has empty instruction", section.title);
        if (!is_known_format(section.format))
            return fmt::format(
                "Section '{}' has invalid format '{}'. Must be 'auto', 'prose', 'table', "
                "'list', or 'string'",
                section.title, section.format);
    }
    return std::nullopt;
}

std::string Template::to_markdown_structure(bool is_builtin) const {
    std::string out = "# <Add Title here>\n\n";
    for (const auto& section : sections) {
        if (is_builtin) {
            out += fmt::format("**{}**\n\n", section.title);
        } else {
            out +=
                fmt::format("## {}\n<!-- {} -->\n\n", section.title, format_hint(section.format));
        }
    }
    return out;
}

std::string Template::to_section_instructions(bool is_builtin) const {
    std::string out =
        "**SECTIONS:**\n- **Title (`# ...`):** Create a concise, descriptive title from the "
        "transcript.\n";
    if (!is_builtin)
        out +=
            "- **IMPORTANT:** Use the exact section headings from the template. Do NOT rename, "
            "reorder, merge, split, or omit any section.\n";
    for (const auto& section : sections) {
        out += fmt::format("- **'{}':** {} {}\n", section.title, section.instruction,
                           prompts::get_format_instruction(section.format, "en"));
        const auto& pattern =
            section.item_format ? section.item_format : section.example_item_format;
        if (pattern)
            out += fmt::format("  - Items in this section should follow the format: `{}`.\n",
                               *pattern);
    }
    return out;
}

}  // namespace summary::templates

Result<summary::templates::Template> json::Decoder<summary::templates::Template>::decode(
    const nlohmann::json& value) {
    return summary::templates::read_template(value);
}
