#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "result.h"

// One running instance per user: the first launch listens on a Unix socket in the runtime
// folder; a later launch hands its arguments and working folder to it and ends.
// Lifetime: the primary stops listening (and removes the socket) when destroyed.
// Thread-safety: the callback runs on the listener's own thread.
namespace shell {

struct Launch {
    std::vector<std::string> args;  // without the program name
    std::string cwd;
};

class SingleInstance {
public:
    // This process is the first: `on_launch` receives each later launch.
    struct Primary {
        std::unique_ptr<SingleInstance> instance;
    };
    // Another process is running and has received this launch.
    struct Forwarded {};

    // Errors: "single instance: <cause>".
    [[nodiscard]] static Result<std::variant<Primary, Forwarded>> acquire(
        const std::filesystem::path& socket_path, const Launch& launch,
        std::function<void(Launch)> on_launch);
    ~SingleInstance();

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace shell
