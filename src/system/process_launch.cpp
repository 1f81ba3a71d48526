#include "system/process_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include <fmt/core.h>

extern char** environ;

namespace sys {
namespace {

Result<pid_t> start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (failed != 0) return error(fmt::format("{} (os error {})", std::strerror(failed), failed));
    return pid;
}

void reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv) {
    auto pid = TRY(start(argv));
    std::thread([pid] { reap(pid); }).detach();
    return {};
}

Result<void> run_and_wait(const std::vector<std::string>& argv) {
    auto pid = TRY(start(argv));
    reap(pid);
    return {};
}

}  // namespace sys
