#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Lenient field readers for tokenizer files: a missing or null field takes the default, a field
// of the wrong type is reported by the caller. Included only by this module's .cpp files.
namespace ml::tokenizers::fields {

inline const nlohmann::json* find(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

inline std::optional<bool> boolean(const nlohmann::json& object, const char* key, bool fallback) {
    const nlohmann::json* v = find(object, key);
    if (!v) return fallback;
    if (!v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

inline std::optional<std::string> string(const nlohmann::json& object, const char* key,
                                         std::string fallback) {
    const nlohmann::json* v = find(object, key);
    if (!v) return fallback;
    if (!v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

inline std::optional<uint64_t> unsigned_integer(const nlohmann::json& object, const char* key,
                                                uint64_t fallback) {
    const nlohmann::json* v = find(object, key);
    if (!v) return fallback;
    if (!v->is_number_unsigned()) return std::nullopt;
    return v->get<uint64_t>();
}

inline std::string type_of(const nlohmann::json& object) {
    const nlohmann::json* v = find(object, "type");
    return v && v->is_string() ? v->get<std::string>() : std::string("(none)");
}

}  // namespace ml::tokenizers::fields
