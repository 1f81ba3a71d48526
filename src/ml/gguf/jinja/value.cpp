#include "ml/gguf/jinja/value.h"

#include <fmt/format.h>
#include <cmath>

namespace ml::gguf::jinja {
namespace {

void json_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string number_text(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
        return fmt::format("{:.1f}", d);
    return fmt::format("{}", d);
}

void json(std::string& out, const Value& v, int indent, int depth) {
    auto newline = [&](int level) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<size_t>(indent * level), ' ');
    };
    if (v.is_undefined() || v.is_none())
        out += "null";
    else if (v.is_bool())
        out += v.as_bool() ? "true" : "false";
    else if (v.is_int())
        out += std::to_string(v.as_int());
    else if (v.is_number())
        out += number_text(v.as_double());
    else if (v.is_string())
        json_string(out, v.as_string());
    else if (v.is_array()) {
        out += '[';
        const auto& items = v.array();
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += indent < 0 ? ", " : ",";
            newline(depth + 1);
            json(out, items[i], indent, depth + 1);
        }
        if (!items.empty()) newline(depth);
        out += ']';
    } else {
        out += '{';
        const auto& members = v.object();
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) out += indent < 0 ? ", " : ",";
            newline(depth + 1);
            json_string(out, members[i].first);
            out += ": ";
            json(out, members[i].second, indent, depth + 1);
        }
        if (!members.empty()) newline(depth);
        out += '}';
    }
}

}  // namespace

bool Value::truthy() const {
    if (is_undefined() || is_none()) return false;
    if (is_bool()) return as_bool();
    if (is_int()) return as_int() != 0;
    if (is_number()) return as_double() != 0.0;
    if (is_string()) return !as_string().empty();
    if (is_array()) return !array().empty();
    return !object().empty();
}

std::string Value::to_output() const {
    if (is_undefined()) return {};
    if (is_none()) return "None";
    if (is_bool()) return as_bool() ? "True" : "False";
    if (is_int()) return std::to_string(as_int());
    if (is_number()) return number_text(as_double());
    if (is_string()) return as_string();
    if (is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < array().size(); ++i) {
            if (i) out += ", ";
            const Value& item = array()[i];
            out += item.is_string() ? "'" + item.as_string() + "'" : item.to_output();
        }
        return out + "]";
    }
    std::string out = "{";
    for (size_t i = 0; i < object().size(); ++i) {
        if (i) out += ", ";
        const auto& [key, item] = object()[i];
        out += "'" + key +
               "': " + (item.is_string() ? "'" + item.as_string() + "'" : item.to_output());
    }
    return out + "}";
}

std::string Value::to_json(int indent) const {
    std::string out;
    json(out, *this, indent, 0);
    return out;
}

Value Value::get(std::string_view key) const {
    if (!is_object()) return {};
    for (const auto& [k, v] : object())
        if (k == key) return v;
    return {};
}

Value Value::clone() const {
    if (is_array()) {
        Array items;
        for (const Value& item : array()) items.push_back(item.clone());
        return Value(std::move(items));
    }
    if (is_object()) {
        Object members;
        for (const auto& [k, v] : object()) members.emplace_back(k, v.clone());
        return Value(std::move(members));
    }
    return *this;
}

void Value::set(std::string_view key, Value value) const {
    value = value.clone();
    for (auto& [k, v] : object())
        if (k == key) {
            v = std::move(value);
            return;
        }
    object().emplace_back(std::string(key), std::move(value));
}

bool operator==(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
        return a.as_double() == b.as_double();
    }
    if (a.is_bool() && b.is_bool()) return a.as_bool() == b.as_bool();
    if (a.is_string() && b.is_string()) return a.as_string() == b.as_string();
    if ((a.is_none() && b.is_none()) || (a.is_undefined() && b.is_undefined())) return true;
    if (a.is_array() && b.is_array()) return a.array() == b.array();
    if (a.is_object() && b.is_object()) {
        if (a.object().size() != b.object().size()) return false;
        for (const auto& [k, v] : a.object())
            if (!(b.get(k) == v) || b.get(k).is_undefined()) return false;
        return true;
    }
    return false;
}

std::string type_name(const Value& v) {
    if (v.is_undefined()) return "undefined";
    if (v.is_none()) return "none";
    if (v.is_bool()) return "bool";
    if (v.is_int()) return "int";
    if (v.is_number()) return "float";
    if (v.is_string()) return "string";
    if (v.is_array()) return "list";
    return "dict";
}

}  // namespace ml::gguf::jinja
