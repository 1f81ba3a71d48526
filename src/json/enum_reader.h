#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/decode.h"
#include "result.h"

namespace json {
namespace detail {

struct TaggedValue {
    std::size_t variant;
    // The data under the variant's name; null when the value was the bare name.
    const nlohmann::json* data;
};

// Splits an externally tagged value into its variant (an index into `names`) and its data.
// Errors: "invalid type: ..., expected string or map", "invalid value: map, expected map with a
// single key", "unknown variant `x`, expected ...".
[[nodiscard]] Result<TaggedValue> read_tag(std::span<const std::string> names,
                                           const nlohmann::json& value);

// Errors when a unit variant carries data other than null: "invalid type: ..., expected unit".
[[nodiscard]] Result<void> check_unit_data(const nlohmann::json* data);

// Errors when a variant with data was written as its bare name:
// "invalid type: unit variant, expected newtype variant".
[[nodiscard]] Result<const nlohmann::json*> require_data(const nlohmann::json* data);

}  // namespace detail

// Declares how an enumeration E reads from its externally tagged JSON form, variants in
// declaration order:
//
//   static const auto reader = json::EnumReader<Timeout>()
//       .unit("Never", Timeout::never())
//       .data<std::uint64_t>("Seconds", [](std::uint64_t s) { return Timeout::seconds(s); })
//       .unit("Default", Timeout::standard());
//
// A variant without data is its bare name ("Never"), or an object with the name as its one key
// and null as its value ({"Never": null}). A variant with data is an object with the name as its
// one key and the data as its value ({"Seconds": 10}); its bare name is refused. Names are
// case-sensitive. An enumeration of only unit variants is a plain string enumeration.
//
// Requires: E is copyable. Thread-safety: building is one thread; a built reader's read() may be
// called from any thread.
template <class E>
class EnumReader {
public:
    EnumReader& unit(std::string name, E value) & {
        add_unit(std::move(name), std::move(value));
        return *this;
    }
    EnumReader&& unit(std::string name, E value) && {
        add_unit(std::move(name), std::move(value));
        return std::move(*this);
    }

    // A variant whose data decodes as D and becomes an E through `make` (E(D) or Result<E>(D)).
    template <class D, class Make>
    EnumReader& data(std::string name, Make make) & {
        add_data<D>(std::move(name), std::move(make));
        return *this;
    }
    template <class D, class Make>
    EnumReader&& data(std::string name, Make make) && {
        add_data<D>(std::move(name), std::move(make));
        return std::move(*this);
    }

    // Errors: the texts of detail::read_tag, the data's own decoding error, or that of `make`.
    [[nodiscard]] Result<E> read(const nlohmann::json& value) const {
        auto tagged = TRY(detail::read_tag(m_names, value));
        return m_variants[tagged.variant](tagged.data);
    }

private:
    using Variant = std::function<Result<E>(const nlohmann::json* data)>;

    void add_unit(std::string name, E value) {
        add(std::move(name), [value = std::move(value)](const nlohmann::json* data) -> Result<E> {
            TRY(detail::check_unit_data(data));
            return value;
        });
    }

    template <class D, class Make>
    void add_data(std::string name, Make make) {
        add(std::move(name), [make = std::move(make)](const nlohmann::json* data) -> Result<E> {
            const nlohmann::json* present = TRY(detail::require_data(data));
            return make(TRY(json::decode<D>(*present)));
        });
    }

    void add(std::string name, Variant variant) {
        m_names.push_back(std::move(name));
        m_variants.push_back(std::move(variant));
    }

    std::vector<std::string> m_names;
    std::vector<Variant> m_variants;
};

}  // namespace json
