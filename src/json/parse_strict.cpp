#include "json/parse_strict.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/messages.h"

namespace json {
namespace {

// Builds the document like nlohmann's own DOM parser, but stops at a repeated key and at
// nesting deeper than kMaxDepth (copying or printing a document recurses as deep as it nests).
template <class Json>
class StrictBuilder {
public:
    using json_t = Json;

    explicit StrictBuilder(std::string_view text) : m_text(text) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    // Only negative numbers arrive here, so 0 was written "-0": it reads as floating point,
    // which an integer parameter refuses.
    bool number_integer(json_t::number_integer_t value) {
        return value == 0 ? add(-0.0) : add(value);
    }
    bool number_unsigned(json_t::number_unsigned_t value) { return add(value); }
    bool number_float(json_t::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(json_t::binary_t& value) { return add(json_t::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(json_t::object()); }
    bool start_array(std::size_t) { return open(json_t::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        if (m_stack.back()->contains(key)) {
            m_error = messages::duplicate_field(key);
            return false;
        }
        m_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& failure) {
        // The position counts the bytes read, the failing one included.
        std::string_view read = m_text.substr(0, std::min(position, m_text.size()));
        std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
        std::size_t line_start = read.rfind('\n');
        std::size_t column =
            line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
        // id 406: a number beyond the range of double.
        m_error = failure.id == 406 ? messages::number_out_of_range(line, column)
                                    : messages::syntax_error(line, column);
        return false;
    }

    json_t take_root() { return std::move(m_root); }
    const std::string& failure() const { return m_error; }

private:
    // Places `value` at the current position; returns where it now lives.
    json_t* place(json_t value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json_t& container = *m_stack.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        return &(container[m_key] = std::move(value));
    }

    bool add(json_t value) {
        place(std::move(value));
        return true;
    }

    bool open(json_t container) {
        if (m_stack.size() >= static_cast<std::size_t>(kMaxDepth)) {
            m_error = std::string(messages::text::kRecursionLimit);
            return false;
        }
        m_stack.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    std::string_view m_text;
    json_t m_root;
    // Open containers, innermost last. Only the innermost grows, so the pointers stay valid.
    std::vector<json_t*> m_stack;
    std::string m_key;
    std::string m_error;
};

template <class Json>
Result<Json> parse_with(std::string_view text) {
    StrictBuilder<Json> builder(text);
    bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                  true, false);
    if (!parsed) return error(builder.failure());
    return builder.take_root();
}

}  // namespace

Result<nlohmann::json> parse_strict(std::string_view text) {
    return parse_with<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text) {
    return parse_with<nlohmann::ordered_json>(text);
}

}  // namespace json
