#include "api/blocknote_markdown.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace api {
namespace {

// Headings deeper than the editor writes are held at six marks.
constexpr int64_t kMaxHeadingLevel = 6;

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_of(const nlohmann::json& item) {
    const auto* text = member(item, "text");
    return text && text->is_string() ? text->get<std::string>() : std::string();
}

std::optional<std::string> block_line(const nlohmann::json& block, const std::string& type) {
    std::string text;
    if (const auto* content = member(block, "content")) text = get_text_from_content(*content);
    const nlohmann::json empty = nlohmann::json::object();
    const auto* props_ptr = member(block, "props");
    const auto& props = props_ptr ? *props_ptr : empty;
    if (type == "paragraph") return text;
    if (type == "heading") {
        int64_t level = 1;
        if (const auto* l = member(props, "level");
            l && (l->is_number_unsigned() || (l->is_number_integer() && *l >= 0)))
            level = std::min(l->get<int64_t>(), kMaxHeadingLevel);
        if (text.empty()) return std::string();
        return std::string(static_cast<size_t>(level), '#') + " " + text;
    }
    if (type == "bulletListItem") return "- " + text;
    if (type == "numberedListItem") return "1. " + text;
    if (type == "checkListItem") {
        const auto* checked = member(props, "checked");
        bool on = checked && checked->is_boolean() && checked->get<bool>();
        return (on ? "- [x] " : "- [ ] ") + text;
    }
    if (type == "codeBlock") {
        const auto* language = member(props, "language");
        std::string name = language && language->is_string() ? language->get<std::string>() : "";
        return "```" + name + "\n" + text + "\n```";
    }
    if (type == "table") return std::nullopt;
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string get_text_from_content(const nlohmann::json& content) {
    if (content.is_string()) return content.get<std::string>();
    if (!content.is_array()) return {};
    std::string out;
    for (const auto& item : content) {
        if (item.is_string()) {
            out += item.get<std::string>();
            continue;
        }
        const auto* type = member(item, "type");
        if (!type || !type->is_string()) continue;
        if (*type == "text") {
            out += text_of(item);
        } else if (*type == "link") {
            const auto* inner = member(item, "content");
            if (inner && inner->is_array()) {
                for (const auto& piece : *inner) out += text_of(piece);
            }
        }
    }
    return out;
}

std::string blocknote_to_markdown(const nlohmann::json& document) {
    if (!document.is_array()) return {};
    std::vector<std::string> lines;
    for (const auto& block : document) {
        const auto* type = member(block, "type");
        if (!type || !type->is_string()) continue;
        if (auto line = block_line(block, type->get<std::string>()))
            lines.push_back(std::move(*line));
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += lines[i];
    }
    return out;
}

}  // namespace api
