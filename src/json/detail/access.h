#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// Out-of-line access to nlohmann::json for the decoding templates, so that their headers need
// only json_fwd.hpp.
namespace json::detail {

// A non-owning callable reference; the callable must outlive the call it is passed to.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
        FunctionRef(F&& callable)  // NOLINT: implicit by design
        : m_object(const_cast<void*>(static_cast<const void*>(&callable))),
          m_call([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(
                  std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

private:
    void* m_object;
    R (*m_call)(void*, Args...);
};

bool is_null(const nlohmann::json& value);

// The elements of a JSON array, borrowed from it.
class ArrayView {
public:
    explicit ArrayView(const nlohmann::json& array) : m_array(&array) {}
    std::size_t size() const;
    const nlohmann::json& operator[](std::size_t index) const;

private:
    const nlohmann::json* m_array;
};

// The array, or "invalid type: ..., expected {expected}" for any other value.
[[nodiscard]] Result<ArrayView> as_array(const nlohmann::json& value, std::string_view expected);

// Calls `visit` for each member of an object in the object's key order, stopping at the first
// error. Errors: "invalid type: ..., expected {expected}" when `value` is not an object, or the
// first error `visit` returns.
[[nodiscard]] Result<void> for_each_member(
    const nlohmann::json& value, std::string_view expected,
    FunctionRef<Result<void>(const std::string& key, const nlohmann::json& member)> visit);

[[nodiscard]] Result<std::int64_t> decode_signed(const nlohmann::json& value, std::int64_t min,
                                                 std::int64_t max, std::string_view expected);
[[nodiscard]] Result<std::uint64_t> decode_unsigned(const nlohmann::json& value, std::uint64_t max,
                                                    std::string_view expected);

}  // namespace json::detail
