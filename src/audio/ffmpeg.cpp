#include "audio/ffmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <tuple>

#include "logging/log.h"

extern char** environ;

namespace audio::ffmpeg {

namespace {

constexpr const char* kModule = "ffmpeg";

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> executable_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

std::string quoted(const std::filesystem::path& path) {
    std::ostringstream out;
    out << path;
    return out.str();
}

std::optional<std::filesystem::path> find_on_path() {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        auto candidate = std::filesystem::path(folder) / "ffmpeg";
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// Closes a descriptor once.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status: " + std::to_string(status);
}

// SIGPIPE is blocked in this thread while writing; one raised by a write is consumed.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &m_old);
    }
    ~SigpipeBlock() {
        if (m_raised && !m_was_pending) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            timespec zero{0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_old{};
    bool m_was_pending = false;
    bool m_raised = false;
};

std::string timed_out(std::chrono::milliseconds timeout) {
    return fmt::format("FFmpeg timed out after {:g} s",
                       static_cast<double>(timeout.count()) / 1000.0);
}

// The three pipes of a child: its standard input, output and error, both ends each.
struct Pipes {
    Fd in_read, in_write, out_read, out_write, err_read, err_write;
};

// Errors: "Failed to spawn FFmpeg process: {cause}".
Result<void> open_pipes(Pipes& pipes) {
    for (auto [read, write] :
         {std::pair{&pipes.in_read, &pipes.in_write}, std::pair{&pipes.out_read, &pipes.out_write},
          std::pair{&pipes.err_read, &pipes.err_write}}) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return error(fmt::format("Failed to spawn FFmpeg process: {}", std::strerror(errno)));
        read->fd = ends[0];
        write->fd = ends[1];
    }
    return {};
}

// A spawned child; dropped before it was reaped, it is killed and reaped.
class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    ~Child() {
        if (m_reaped) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) == -1 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status once the child has ended, polled until `deadline`. Errors: "FFmpeg timed
    // out after {n} s", "Failed waiting for FFmpeg: {cause}".
    Result<int> wait(std::chrono::steady_clock::time_point deadline,
                     std::chrono::milliseconds timeout) {
        int status = 0;
        for (;;) {
            pid_t waited = ::waitpid(m_pid, &status, WNOHANG);
            if (waited == m_pid) break;
            if (waited == -1 && errno != EINTR)
                return error(fmt::format("Failed waiting for FFmpeg: {}", std::strerror(errno)));
            if (std::chrono::steady_clock::now() >= deadline) return error(timed_out(timeout));
            ::usleep(5000);
        }
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid;
    bool m_reaped = false;
};

// Spawns `executable` on the child ends of `pipes`, with SIGPIPE at its default and no signal
// blocked, then closes those ends here. Errors: "Failed to spawn FFmpeg process: {cause}".
Result<pid_t> spawn_child(const std::filesystem::path& executable,
                          const std::vector<std::string>& args, Pipes& pipes) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.in_read.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err_write.fd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    std::string program = executable.string();
    argv.push_back(program.data());
    std::vector<std::string> owned(args);
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return error(fmt::format("Failed to spawn FFmpeg process: {}", std::strerror(spawned)));
    pipes.in_read.reset();
    pipes.out_write.reset();
    pipes.err_write.reset();
    return pid;
}

// Writes `input` to the child's standard input while draining its output and error into
// `output`, until all three are closed. Errors: "Failed to write audio to FFmpeg: {cause}",
// "FFmpeg timed out after {n} s", "Failed waiting for FFmpeg: {cause}".
Result<void> exchange(Pipes& pipes, std::string_view input,
                      std::chrono::steady_clock::time_point deadline,
                      std::chrono::milliseconds timeout, ProcessOutput& output) {
    Fd& in_write = pipes.in_write;
    ::fcntl(in_write.fd, F_SETFL, ::fcntl(in_write.fd, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty()) in_write.reset();
    SigpipeBlock sigpipe;
    char buffer[65536];
    while (in_write.fd >= 0 || pipes.out_read.fd >= 0 || pipes.err_read.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return error(timed_out(timeout));
        pollfd fds[3] = {{in_write.fd, POLLOUT, 0},
                         {pipes.out_read.fd, POLLIN, 0},
                         {pipes.err_read.fd, POLLIN, 0}};
        int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return error(fmt::format("Failed waiting for FFmpeg: {}", std::strerror(errno)));
        }
        if (in_write.fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(in_write.fd, input.data() + written, input.size() - written);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                int cause = errno;
                if (cause == EPIPE) sigpipe.raised();
                return error(
                    fmt::format("Failed to write audio to FFmpeg: {}", std::strerror(cause)));
            }
            if (n > 0) written += static_cast<std::size_t>(n);
            if (written == input.size()) {
                logging::debug(kModule, "Dropping stdin");
                in_write.reset();
            }
        }
        for (auto [index, fd, text] : {std::tuple{1, &pipes.out_read, &output.stdout_text},
                                       std::tuple{2, &pipes.err_read, &output.stderr_text}}) {
            if (fd->fd < 0 || !(fds[index].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            ssize_t n = ::read(fd->fd, buffer, sizeof buffer);
            if (n > 0)
                text->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                fd->reset();
        }
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> find_ffmpeg_path_internal() {
    logging::debug(kModule, "Starting search for ffmpeg executable");
    auto folder = executable_folder();
    if (folder) {
        auto bundled = *folder / "murnavel-ffmpeg";
        if (is_executable_file(bundled)) {
            logging::debug(kModule, "Found bundled ffmpeg: {}", quoted(bundled));
            return bundled;
        }
        logging::debug(kModule, "no bundled ffmpeg next to the executable");
    }
    if (auto found = find_on_path()) {
        logging::debug(kModule, "Found ffmpeg in PATH: {}", quoted(*found));
        return found;
    }
    logging::debug(kModule, "ffmpeg not found in PATH");
    if (const char* home = std::getenv("HOME"); home && *home) {
        auto local_bin = std::filesystem::path(home) / ".local" / "bin";
        logging::debug(kModule, "Checking $HOME/.local/bin: {}", quoted(local_bin));
        if (is_executable_file(local_bin / "ffmpeg")) {
            logging::debug(kModule, "Found ffmpeg in $HOME/.local/bin: {}",
                           quoted(local_bin / "ffmpeg"));
            return local_bin / "ffmpeg";
        }
        logging::debug(kModule, "ffmpeg not found in $HOME/.local/bin");
    }
    // The working directory is never searched: whoever controls it would choose the program.
    if (folder) {
        logging::debug(kModule, "Executable folder: {}", quoted(*folder));
        if (is_executable_file(*folder / "ffmpeg")) {
            logging::debug(kModule, "Found ffmpeg in executable folder: {}",
                           quoted(*folder / "ffmpeg"));
            return *folder / "ffmpeg";
        }
        logging::debug(kModule, "ffmpeg not found in executable folder");
    }
    return std::nullopt;
}

const std::optional<std::filesystem::path>& ffmpeg_path() {
    static const std::optional<std::filesystem::path> path = find_ffmpeg_path_internal();
    return path;
}

Result<ProcessOutput> run(const std::filesystem::path& executable,
                          const std::vector<std::string>& args, std::string_view input,
                          std::chrono::milliseconds timeout) {
    Pipes pipes;
    TRY(open_pipes(pipes));
    const pid_t pid = TRY(spawn_child(executable, args, pipes));
    Child child(pid);  // from here on every failure kills and reaps the child
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ProcessOutput output;
    TRY(exchange(pipes, input, deadline, timeout, output));
    // All streams are closed; the child may still be running.
    const int status = TRY(child.wait(deadline, timeout));
    output.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    output.status = status_text(status);
    return output;
}

}  // namespace audio::ffmpeg
