#include "system/console.h"

#include <signal.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "system/process_launch.h"

namespace sys {
namespace {

std::vector<std::string> read_cmdline(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> args;
    std::string all = text.str();
    size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

std::vector<std::string> console_follower(const std::filesystem::path& log_file) {
    return {"tail", "-F", log_file.string()};
}

std::vector<std::string> console_command(const std::filesystem::path& log_file) {
    auto command = std::vector<std::string>{"x-terminal-emulator", "-e"};
    for (auto& arg : console_follower(log_file)) command.push_back(std::move(arg));
    return command;
}

std::vector<int> find_console_followers(const std::filesystem::path& log_file) {
    auto wanted = console_follower(log_file);
    std::vector<int> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        auto name = entry.path().filename().string();
        int pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size()) continue;
        auto args = read_cmdline(entry.path() / "cmdline");
        if (args.size() != wanted.size() || args.empty()) continue;
        // The program may be named by its full path.
        if (std::filesystem::path(args[0]).filename() != wanted[0]) continue;
        if (std::equal(args.begin() + 1, args.end(), wanted.begin() + 1)) found.push_back(pid);
    }
    return found;
}

Result<std::string> show_console(const std::filesystem::path& log_file) {
    auto started = spawn_detached(console_command(log_file));
    if (!started) return error("Failed to open console: " + started.error());
    return std::string("Console opened in Terminal");
}

Result<std::string> hide_console(const std::filesystem::path& log_file) {
    for (int pid : find_console_followers(log_file)) {
        if (::kill(pid, SIGTERM) != 0 && errno != ESRCH) {
            return error(fmt::format("Failed to close console: {} (os error {})",
                                     std::strerror(errno), errno));
        }
    }
    return std::string("Console closed");
}

Result<std::string> toggle_console(const std::filesystem::path& log_file) {
    if (find_console_followers(log_file).empty()) return show_console(log_file);
    return hide_console(log_file);
}

}  // namespace sys
