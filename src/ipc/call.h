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
    // The argument object; null when the call carried a raw byte body instead, or a body
    // that is not a JSON text.
    std::shared_ptr<const nlohmann::json> args;
    // Why the body could not be read as JSON (the reader's message); empty otherwise. The
    // call still goes to its command, whose value parameters each fail with this text.
    std::string args_error;
    // The body as sent, kept only for commands that read an argument in the order it was
    // written (CommandTable::keeps_document_order); null otherwise.
    std::shared_ptr<const std::string> text;
    std::string window = "main";
    Responder respond;

    bool is_bytes_payload() const { return !args && args_error.empty(); }
};

// A rejection carrying `text` as a JSON string.
Reply reject(std::string_view text);

}  // namespace ipc
