#include "ipc/messages.h"

#include <fmt/format.h>

namespace ipc::messages {

std::string not_found(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string not_allowed(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key(std::string_view key, std::string_view command) {
    return invalid_args(key, command,
                        fmt::format("command {} missing required key {}", command, key));
}

std::string bytes_payload(std::string_view key, std::string_view command) {
    return invalid_args(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key));
}

std::string state_not_managed(std::string_view key, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
        "this command",
        key, command);
}

}  // namespace ipc::messages
