#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Values of the template language: Python-like semantics for the subset chat templates use.
namespace ml::gguf::jinja {

class Value;
using Array = std::vector<Value>;
// Keys keep their insertion order, as Python dicts do.
using Object = std::vector<std::pair<std::string, Value>>;

struct Undefined {};
struct None {};

// A value; arrays and objects are shared so that `namespace()` objects can be assigned through.
// Thread-safety: a value is owned by one render at a time.
class Value {
public:
    using Storage = std::variant<Undefined, None, bool, int64_t, double, std::string,
                                 std::shared_ptr<Array>, std::shared_ptr<Object>>;

    Value() = default;
    Value(None) : m_data(None{}) {}
    Value(bool b) : m_data(b) {}
    Value(int v) : m_data(int64_t{v}) {}
    Value(int64_t v) : m_data(v) {}
    Value(double v) : m_data(v) {}
    Value(std::string s) : m_data(std::move(s)) {}
    Value(const char* s) : m_data(std::string(s)) {}
    Value(Array a) : m_data(std::make_shared<Array>(std::move(a))) {}
    Value(Object o) : m_data(std::make_shared<Object>(std::move(o))) {}

    bool is_undefined() const { return std::holds_alternative<Undefined>(m_data); }
    bool is_none() const { return std::holds_alternative<None>(m_data); }
    bool is_bool() const { return std::holds_alternative<bool>(m_data); }
    bool is_int() const { return std::holds_alternative<int64_t>(m_data); }
    bool is_number() const { return is_int() || std::holds_alternative<double>(m_data); }
    bool is_string() const { return std::holds_alternative<std::string>(m_data); }
    bool is_array() const { return std::holds_alternative<std::shared_ptr<Array>>(m_data); }
    bool is_object() const { return std::holds_alternative<std::shared_ptr<Object>>(m_data); }

    bool as_bool() const { return std::get<bool>(m_data); }
    int64_t as_int() const { return std::get<int64_t>(m_data); }
    double as_double() const {
        return is_int() ? static_cast<double>(as_int()) : std::get<double>(m_data);
    }
    const std::string& as_string() const { return std::get<std::string>(m_data); }
    Array& array() const { return *std::get<std::shared_ptr<Array>>(m_data); }
    Object& object() const { return *std::get<std::shared_ptr<Object>>(m_data); }

    // Python truthiness.
    bool truthy() const;
    // What `{{ value }}` prints: strings as they are, None as "None", undefined as "".
    std::string to_output() const;
    // JSON text as Python's json.dumps writes it (", " and ": " separators, no ASCII escaping).
    std::string to_json(int indent = -1) const;
    // Member of an object by key; undefined when absent or not an object.
    Value get(std::string_view key) const;
    void set(std::string_view key, Value value) const;
    // A copy sharing nothing with this value. Values stored into a list or an object are
    // cloned first, so a template cannot build a cycle (which printing would never leave).
    Value clone() const;

    friend bool operator==(const Value& a, const Value& b);
    const Storage& storage() const { return m_data; }

private:
    Storage m_data;
};

std::string type_name(const Value& v);

}  // namespace ml::gguf::jinja
