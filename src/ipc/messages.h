#pragma once

#include <string>
#include <string_view>

// The dispatcher's rejection texts; the interface and tests match on them exactly.
namespace ipc::messages {

std::string not_found(std::string_view command);
std::string not_allowed(std::string_view command);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key(std::string_view key, std::string_view command);
std::string bytes_payload(std::string_view key, std::string_view command);
std::string state_not_managed(std::string_view key, std::string_view command);

}  // namespace ipc::messages
