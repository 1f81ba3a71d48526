#pragma once

#include <expected>
#include <string>
#include <utility>

// Fallible results: the error is a text, "step: cause".
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for building the error side.
inline std::unexpected<std::string> error(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

// Unwraps a Result, or returns its error from the enclosing function.
#define TRY(expr)                                                                 \
    ({                                                                            \
        auto&& try_result_ = (expr);                                              \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                           \
    })

// The same for coroutines. g++ 12 cannot co_await inside the statement expression:
// await into a variable first, then CO_TRY(std::move(variable)).
#define CO_TRY(expr)                                                                 \
    ({                                                                               \
        auto&& try_result_ = (expr);                                                 \
        if (!try_result_) co_return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                              \
    })
