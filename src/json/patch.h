#pragma once

#include <optional>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "json/decode.h"
#include "result.h"

namespace json {

// A member of a partial update that keeps absent, null and a value apart: absent changes
// nothing, null clears, a value sets. Read it with RecordReader::with_default (or trailing)
// and a default-constructed Patch, so that an absent key stays Absent.
template <class T>
struct Patch {
    enum class State { Absent, Null, Value };
    State state = State::Absent;
    T value{};

    static Patch null() { return Patch{State::Null, T{}}; }
    static Patch of(T v) { return Patch{State::Value, std::move(v)}; }

    bool present() const { return state != State::Absent; }
    // Absent: empty; null: a present empty value; a value: that value.
    std::optional<std::optional<T>> change() const {
        if (state == State::Absent) return std::nullopt;
        if (state == State::Null) return std::optional<T>();
        return std::optional<T>(value);
    }
};

template <class T>
struct Decoder<Patch<T>> {
    static Result<Patch<T>> decode(const nlohmann::json& value) {
        if (detail::is_null(value)) return Patch<T>::null();
        return Patch<T>::of(TRY(json::decode<T>(value)));
    }
};

}  // namespace json
