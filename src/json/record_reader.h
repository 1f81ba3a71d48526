#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/decode.h"
#include "result.h"

namespace json {
namespace detail {

// Trailing: defaulted when absent from an object or left off the end of an array.
enum class Presence { Required, Optional, Defaulted, Trailing };

template <class F>
inline constexpr bool is_optional = false;
template <class F>
inline constexpr bool is_optional<std::optional<F>> = true;

struct FieldSpec {
    std::string key;
    Presence presence;
};

// Reads a record of `fields` named `name` from an object or an array: calls `decode_field` with
// the index of each field present and `fill_absent` for each absent field that is not required.
[[nodiscard]] Result<void> read_record(
    std::string_view name, std::span<const FieldSpec> fields, const nlohmann::json& value,
    FunctionRef<Result<void>(std::size_t index, const nlohmann::json& value)> decode_field,
    FunctionRef<void(std::size_t index)> fill_absent);

}  // namespace detail

// How a field value is written. Numbers, booleans and strings write as themselves, an empty
// optional as null, a vector as an array; a record type written by its own RecordReader
// specialises Encoder to call that reader's write(). A type without an encode() cannot be
// written (its reader still reads).
template <class F>
struct Encoder {};

template <class F>
concept Encodable = requires(const F& value) {
    Encoder<F>::encode(value);
};

template <class F>
requires std::is_arithmetic_v<F> || std::is_same_v<F, std::string>
struct Encoder<F> {
    template <class Json = nlohmann::ordered_json>
    static Json encode(const F& value) {
        return Json(value);
    }
};

template <Encodable F>
struct Encoder<std::optional<F>> {
    template <class Json = nlohmann::ordered_json>
    static Json encode(const std::optional<F>& value) {
        if (!value) return Json(nullptr);
        return Encoder<F>::encode(*value);
    }
};

template <Encodable F>
struct Encoder<std::vector<F>> {
    template <class Json = nlohmann::ordered_json>
    static Json encode(const std::vector<F>& values) {
        Json out = Json::array();
        for (const auto& value : values) out.push_back(Encoder<F>::encode(value));
        return out;
    }
};

// Declares how a record type T reads from JSON, field by field in declaration order:
//
//   static const auto reader = json::RecordReader<Action>("Action")
//       .field("id", &Action::id)
//       .optional("icon", &Action::icon)
//       .with_default("kind", &Action::kind, Kind::Button);
//   return reader.read(value);
//
// A JSON object: keys are matched exactly, unknown keys are ignored, and each field's value is
// decoded in the object's key order. A required key that is absent fails with
// "missing field `id`"; an optional one absent or null is empty; a defaulted one absent takes
// its default. A JSON array: the field values in declaration order; every field must be there
// (null is empty for an optional one), so a short array, even of defaulted fields, fails with
// "invalid length 1, expected struct Action with 3 elements", a long one with
// "invalid length 4, expected fewer elements in array". Any other value fails with
// "invalid type: ..., expected struct Action".
//
// The same declaration writes the record: write() gives an object with every field in
// declaration order under its key (an empty optional as null), so names and order live in one
// place for both directions.
//
// Requires: T is default-constructible. Thread-safety: building is one thread; a built reader's
// read() and write() may be called from any thread.
template <class T>
class RecordReader {
public:
    explicit RecordReader(std::string name) : m_name(std::move(name)) {}

    // A required field of any decodable type except std::optional (use optional()).
    template <class F>
    RecordReader& field(std::string key, F T::*member) & {
        add_field(std::move(key), member);
        return *this;
    }
    template <class F>
    RecordReader&& field(std::string key, F T::*member) && {
        add_field(std::move(key), member);
        return std::move(*this);
    }

    // A field that may be absent or null, either leaving it empty.
    template <class F>
    RecordReader& optional(std::string key, std::optional<F> T::*member) & {
        add_optional(std::move(key), member);
        return *this;
    }
    template <class F>
    RecordReader&& optional(std::string key, std::optional<F> T::*member) && {
        add_optional(std::move(key), member);
        return std::move(*this);
    }

    // A field that takes `fallback` when absent (null is decoded as F reads it).
    template <class F, class D>
    RecordReader& with_default(std::string key, F T::*member, D fallback) & {
        add_defaulted(std::move(key), member, F(std::move(fallback)));
        return *this;
    }
    template <class F, class D>
    RecordReader&& with_default(std::string key, F T::*member, D fallback) && {
        add_defaulted(std::move(key), member, F(std::move(fallback)));
        return std::move(*this);
    }

    // A field that takes `fallback` when absent, also when an array ends before it (so the
    // fields after it must be trailing ones too).
    template <class F, class D>
    RecordReader& trailing(std::string key, F T::*member, D fallback) & {
        add_defaulted(std::move(key), member, F(std::move(fallback)), detail::Presence::Trailing);
        return *this;
    }
    template <class F, class D>
    RecordReader&& trailing(std::string key, F T::*member, D fallback) && {
        add_defaulted(std::move(key), member, F(std::move(fallback)), detail::Presence::Trailing);
        return std::move(*this);
    }

    // Errors: the texts above, or the first field value's own decoding error.
    [[nodiscard]] Result<T> read(const nlohmann::json& value) const {
        T record{};
        TRY(detail::read_record(
            m_name, m_specs, value,
            [&](std::size_t index, const nlohmann::json& field) {
                return m_fields[index].decode(record, field);
            },
            [&](std::size_t index) { m_fields[index].fill_absent(record); }));
        return record;
    }

    // Requires: every field's type is Encodable.
    template <class Json = nlohmann::ordered_json>
    [[nodiscard]] Json write(const T& record) const {
        Json out = Json::object();
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            assert(m_fields[i].encode && "field type cannot be written");
            out[m_specs[i].key] = m_fields[i].encode(record);
        }
        return out;
    }

private:
    struct Field {
        std::function<Result<void>(T&, const nlohmann::json&)> decode;
        std::function<void(T&)> fill_absent;
        std::function<nlohmann::ordered_json(const T&)> encode;  // null: not writable
    };

    template <class F>
    static std::function<nlohmann::ordered_json(const T&)> encoder_of(F T::*member) {
        if constexpr (Encodable<F>) {
            return [member](const T& record) { return Encoder<F>::encode(record.*member); };
        } else {
            return nullptr;
        }
    }

    template <class F>
    void add_field(std::string key, F T::*member) {
        static_assert(!detail::is_optional<F>, "an optional member is read with optional()");
        add(std::move(key), detail::Presence::Required,
            {[member](T& record, const nlohmann::json& value) -> Result<void> {
                 record.*member = TRY(json::decode<F>(value));
                 return {};
             },
             nullptr, encoder_of(member)});
    }

    template <class F>
    void add_optional(std::string key, std::optional<F> T::*member) {
        add(std::move(key), detail::Presence::Optional,
            {[member](T& record, const nlohmann::json& value) -> Result<void> {
                 record.*member = TRY(json::decode<std::optional<F>>(value));
                 return {};
             },
             [member](T& record) { record.*member = std::nullopt; }, encoder_of(member)});
    }

    template <class F>
    void add_defaulted(std::string key, F T::*member, F fallback,
                       detail::Presence presence = detail::Presence::Defaulted) {
        add(std::move(key), presence,
            {[member](T& record, const nlohmann::json& value) -> Result<void> {
                 record.*member = TRY(json::decode<F>(value));
                 return {};
             },
             [member, fallback = std::move(fallback)](T& record) { record.*member = fallback; },
             encoder_of(member)});
    }

    void add(std::string key, detail::Presence presence, Field field) {
        assert(std::none_of(m_specs.begin(), m_specs.end(),
                            [&key](const detail::FieldSpec& spec) { return spec.key == key; }) &&
               "field key declared twice");
        m_specs.push_back({std::move(key), presence});
        m_fields.push_back(std::move(field));
    }

    std::string m_name;
    std::vector<detail::FieldSpec> m_specs;
    std::vector<Field> m_fields;
};

}  // namespace json
