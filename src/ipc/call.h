#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

// One command call as the shell delivers it, and its one-time answer.
namespace ipc {

// The answer: resolved (ok) with a JSON text, or rejected with a JSON text (for the
// application's commands always a JSON string).
struct Reply {
    bool ok = true;
    std::string json;
};

using Responder = std::function<void(Reply)>;

struct Call {
    std::string command;
    // The argument object; null when the call carried a raw byte body instead.
    std::shared_ptr<const nlohmann::json> args;
    std::string window = "main";
    Responder respond;

    bool is_bytes_payload() const { return !args; }
};

// A rejection carrying `text` as a JSON string.
Reply reject(std::string_view text);

}  // namespace ipc
