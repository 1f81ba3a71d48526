#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app_context/generated_context.h"
#include "commands.h"
#include "database/manager.h"
#include "database/startup.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "notifications/startup.h"
#include "paths/paths.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_shell.h"
#include "shell/host.h"
#include "shell/plugins/plugin_commands.h"
#include "shell/plugins/store_files.h"
#include "transport/assets.h"
#include "transport/server.h"
#include "whisper_engine/engine_slot.h"

namespace murnavel {
namespace {

constexpr std::string_view kModule = "murnavel";

// The embedded interface as the generated context sees it.
class EmbeddedAssets final : public app_context::AssetTable {
public:
    std::optional<std::span<const std::byte>> find(std::string_view path) const override {
        auto asset = transport::AssetTable::embedded().find(path);
        if (!asset) return std::nullopt;
        return asset->brotli;
    }
};

// Builds the context on a thread with an 8 MiB stack; a failure ends the process with 101.
app_context::GeneratedContext build_context() {
    struct Job {
        std::optional<app_context::GeneratedContext> context;
        std::string failure;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024 * 1024);
    pthread_t thread;
    auto body = [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        auto created = app_context::create_generated_context(std::make_unique<EmbeddedAssets>());
        if (created) {
            job->context.emplace(std::move(*created));
        } else {
            job->failure = created.error();
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, body, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (!job.context) {
        std::fprintf(stderr, "the generated context panicked during creation: %s\n", job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

std::uint16_t port_setting() {
    const char* value = std::getenv("MURNAVEL_PORT");
    if (!value || !*value) return 0;
    char* end = nullptr;
    long port = std::strtol(value, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) {
        logging::warn(kModule, "MURNAVEL_PORT is not a port number; using a free port");
        return 0;
    }
    return static_cast<std::uint16_t>(port);
}

// {port, token, pid}, readable by the user alone, for tools that drive the headless process.
std::optional<std::filesystem::path> write_session_file(std::uint16_t port, const std::string& token) {
    auto folder = paths::ensure(paths::BaseDirectory::Runtime);
    if (!folder) {
        logging::warn(kModule, "session file: {}", folder.error());
        return std::nullopt;
    }
    auto file = *folder / "headless-session.json";
    auto temporary = file;
    temporary += ".tmp";
    const auto old_mask = ::umask(077);
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << nlohmann::json{{"port", port}, {"token", token}, {"pid", ::getpid()}}.dump(2);
    }
    ::umask(old_mask);
    ::chmod(temporary.c_str(), 0600);
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) return std::nullopt;
    return file;
}

struct Options {
    bool headless = false;
};

Options parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--headless") options.headless = true;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) options.headless = true;
    return options;
}

}  // namespace

int run(int argc, char** argv) {
    ::setenv("MURNAVEL_LOG", "info", 1);
    shell::HeadlessShell::block_termination_signals();
    auto options = parse_arguments(argc, argv);

    if (auto logs = paths::ensure(paths::BaseDirectory::AppLog); logs) {
        std::string failure;
        if (!logging::init_file(*logs, &failure)) std::fprintf(stderr, "%s\n", failure.c_str());
    }
    runtime::start();
    auto context = build_context();
    if (!options.headless) {
        logging::warn(kModule, "this build has no desktop window yet; running headless");
    }

    auto data = paths::ensure(paths::BaseDirectory::AppData);
    if (!data) {
        logging::error(kModule, "Failed to setup app: {}", data.error());
        return 1;
    }
    shell::HeadlessShell shell;
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app(events, states, &shell);
    shell::StoreFiles stores(*data);
    ipc::CommandTable commands;
    ipc::CommandTable plugins;
    register_commands(commands);
    notifications::register_manager_slot(states);
    shell::register_plugin_commands(plugins, stores, context);
    shell::Host host(shell, commands, plugins, context.access(), app);

    transport::ServerOptions server_options;
    server_options.port = port_setting();
    server_options.token = transport::make_token();
    server_options.assets = &transport::AssetTable::embedded();
    server_options.content_security_policy = context.config().security.csp_header;
    server_options.events = &events;
    server_options.on_call = [&host](ipc::Call call) { host.handle(std::move(call)); };
    const auto* access = &context.access();
    server_options.allows = [access](std::string_view window, std::string_view command) {
        return access->allows(window, command);
    };
    auto server = transport::Server::start(std::move(server_options));
    if (!server) {
        logging::error(kModule, "Failed to setup app: {}", server.error());
        return 1;
    }
    auto session_file = write_session_file((*server)->port(), (*server)->launch_address().substr(
                                                                  (*server)->launch_address().find("token=") + 6));
    std::printf("Murnavel is running at %s\n", (*server)->launch_address().c_str());
    std::fflush(stdout);
    logging::info(kModule, "Application setup complete");
    logging::info(kModule, "Initializing notification system...");
    notifications::start_manager(app);
    whisper_engine::set_models_directory();
    runtime::spawn([]() -> runtime::Task<void> {
        auto initialized = co_await runtime::spawn_blocking([] { return whisper_engine::whisper_init(); });
        if (!initialized) {
            logging::error(kModule, "Failed to initialize Whisper engine on startup: {}", initialized.error());
        }
    }());
    if (auto database = database::initialize_database_on_startup(app); !database) {
        logging::error(kModule, "Failed to initialize database: {}", database.error());
        (*server)->stop();
        runtime::shutdown();
        return 1;
    }
    if (auto state = app.state<database::AppState>()) {
        notifications::start_history_purge(state->db_manager.pool());
    }

    shell::RunHooks hooks;
    int code = shell.run(std::move(hooks));
    logging::info(kModule, "Shutting down");
    (*server)->stop();
    if (session_file) {
        std::error_code ec;
        std::filesystem::remove(*session_file, ec);
    }
    runtime::shutdown();
    return code;
}

}  // namespace murnavel
