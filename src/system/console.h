#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

// The log console: a terminal window that follows the application's log file. Whether one
// is open is read from the running processes, not remembered.
// Thread-safety: any thread.
namespace sys {

// The follower a console runs: tail -F <log file>.
std::vector<std::string> console_follower(const std::filesystem::path& log_file);
// The terminal emulator with the follower: x-terminal-emulator -e tail -F <log file>.
std::vector<std::string> console_command(const std::filesystem::path& log_file);

// "Console opened in Terminal", or "Failed to open console: {}".
[[nodiscard]] Result<std::string> show_console(const std::filesystem::path& log_file);
// Ends every follower of the log file, which closes its window: "Console closed", or
// "Failed to close console: {}".
[[nodiscard]] Result<std::string> hide_console(const std::filesystem::path& log_file);
// Hides when a follower runs, else shows.
[[nodiscard]] Result<std::string> toggle_console(const std::filesystem::path& log_file);

// Ids of the processes whose argument list is exactly console_follower(log_file).
std::vector<int> find_console_followers(const std::filesystem::path& log_file);

}  // namespace sys
