#include "shell/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::string cause() {
    return std::strerror(errno);
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof(address.sun_path))
        return error("single instance: socket path too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to the first newline; empty on a closed or silent peer.
std::string read_line(int fd, int timeout_ms) {
    std::string data;
    char buffer[4096];
    while (data.size() < kMaxMessage) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0) return {};
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return {};
        data.append(buffer, static_cast<std::size_t>(got));
        if (auto end = data.find('\n'); end != std::string::npos) return data.substr(0, end);
    }
    return {};
}

// Hands the launch to a running instance; false when none answers.
bool forward(const sockaddr_un& address, const Launch& launch) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const auto message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
                                 -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n";
        delivered = send_all(fd, message) && read_line(fd, 5000) == "ok";
    }
    ::close(fd);
    return delivered;
}

}  // namespace

struct SingleInstance::Impl {
    int listener = -1;
    int wake[2] = {-1, -1};
    std::filesystem::path path;
    std::function<void(Launch)> on_launch;
    std::thread thread;

    void serve();
    void answer(int client);
};

void SingleInstance::Impl::serve() {
    while (true) {
        pollfd ready[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready[1].revents) return;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void SingleInstance::Impl::answer(int client) {
    // Only this user's processes may hand over a launch (the folder is private too).
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
        return;
    auto line = read_line(client, 5000);
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) return;
    Launch launch;
    if (auto args = message.find("args"); args != message.end() && args->is_array()) {
        for (const auto& arg : *args) {
            if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
        }
    }
    if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) {
        launch.cwd = cwd->get<std::string>();
    }
    send_all(client, "ok\n");
    if (on_launch) on_launch(std::move(launch));
}

Result<std::variant<SingleInstance::Primary, SingleInstance::Forwarded>> SingleInstance::acquire(
    const std::filesystem::path& socket_path, const Launch& launch,
    std::function<void(Launch)> on_launch) {
    auto address = TRY(address_of(socket_path));
    // Two tries: a socket left by a crashed instance is removed once and bound again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (forward(address, launch)) return Forwarded{};
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return error("single instance: " + cause());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 8) == 0) {
            auto impl = std::make_unique<Impl>();
            impl->listener = fd;
            impl->path = socket_path;
            impl->on_launch = std::move(on_launch);
            if (::pipe2(impl->wake, O_CLOEXEC) != 0) {
                ::close(fd);
                return error("single instance: " + cause());
            }
            impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
            return Primary{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
        }
        const int failure = errno;
        ::close(fd);
        if (failure != EADDRINUSE)
            return error("single instance: " + std::string(std::strerror(failure)));
        // In use: another launch may have bound it a moment ago; if nobody answers even
        // then, it is a socket left by a crashed instance.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (forward(address, launch)) return Forwarded{};
        std::error_code ec;
        if (attempt == 0) std::filesystem::remove(socket_path, ec);
    }
    return error("single instance: the socket is in use but no instance answers");
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SingleInstance::~SingleInstance() {
    if (m_impl->wake[1] >= 0) {
        const char stop = 1;
        (void)!::write(m_impl->wake[1], &stop, 1);
    }
    if (m_impl->thread.joinable()) m_impl->thread.join();
    ::close(m_impl->listener);
    ::close(m_impl->wake[0]);
    ::close(m_impl->wake[1]);
    std::error_code ec;
    std::filesystem::remove(m_impl->path, ec);
}

}  // namespace shell
