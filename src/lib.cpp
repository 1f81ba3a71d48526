#include "lib.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app_context/generated_context.h"
#include "app_context/service_settings.h"
#include "audio/meeting_detection_commands.h"
#include "audio/system_audio_commands.h"
#include "commands.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "notifications/startup.h"
#include "paths/paths.h"
#include "paths/private_files.h"
#include "runtime/runtime.h"
#include "setup.h"
#include "shell/deep_link.h"
#include "shell/file_drop.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/headless/headless_shell.h"
#include "shell/host.h"
#include "shell/launch_relay.h"
#include "shell/plugins/plugin_commands.h"
#include "shell/plugins/store_files.h"
#include "shell/single_instance.h"
#include "shell/termination.h"
#include "transport/assets.h"
#include "transport/server.h"
#include "updater/update_service.h"
#include "whisper_engine/parallel_commands.h"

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
app_context::GeneratedContext build_context(const app_context::ServiceSettings& services) {
    struct Job {
        std::optional<app_context::GeneratedContext> context;
        std::string failure;
        app_context::ContextSettings settings;
    } job;
    job.settings.services.connect_origins = app_context::connect_origins(services);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024 * 1024);
    pthread_t thread;
    auto body = [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        auto created = app_context::create_generated_context(std::make_unique<EmbeddedAssets>(),
                                                             job->settings);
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
        std::fprintf(stderr, "the generated context panicked during creation: %s\n",
                     job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

// The application's folders, resolved and made once at start. An empty one could not be
// made; what needs it does without.
struct Folders {
    std::optional<std::filesystem::path> runtime;
    std::optional<std::filesystem::path> config;
    Result<std::filesystem::path> data = error("not resolved");
};

// Narrows what an older build left wider, starts the log file and makes the other folders.
Folders prepare_folders() {
    // Transcripts, notes and tokens live in these folders: an older build left them wider.
    const auto tightened = paths::tighten_application_folders();
    if (auto logs = paths::ensure(paths::BaseDirectory::AppLog); logs) {
        std::string failure;
        if (!logging::init_file(*logs, &failure)) std::fprintf(stderr, "%s\n", failure.c_str());
    }
    if (!tightened) logging::warn(kModule, "{}", tightened.error());
    Folders folders;
    if (auto runtime = paths::ensure(paths::BaseDirectory::Runtime); runtime) {
        folders.runtime = std::move(*runtime);
    } else {
        logging::warn(kModule, "{}", runtime.error());
    }
    if (auto config = paths::ensure(paths::BaseDirectory::AppConfig); config)
        folders.config = std::move(*config);
    folders.data = paths::ensure(paths::BaseDirectory::AppData);
    return folders;
}

// The window's page keeps its origin, and with it the page's local storage, from launch to
// launch: the desktop back end asks for the port it had last time.
std::optional<std::filesystem::path> remembered_port_file(const Folders& folders) {
    if (!folders.config) return std::nullopt;
    return *folders.config / "window-port";
}

std::uint16_t remembered_port(const Folders& folders) {
    auto file = remembered_port_file(folders);
    if (!file) return 0;
    std::ifstream in(*file);
    unsigned port = 0;
    if (!(in >> port) || port > 65535) return 0;
    return static_cast<std::uint16_t>(port);
}

void remember_port(const Folders& folders, std::uint16_t port) {
    auto file = remembered_port_file(folders);
    if (!file) return;
    if (auto written = paths::write_private_file(*file, std::to_string(port) + "\n"); !written)
        logging::warn(kModule, "write {}: {}", file->string(), written.error());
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
std::optional<std::filesystem::path> write_session_file(const Folders& folders, std::uint16_t port,
                                                        const std::string& token) {
    if (!folders.runtime) return std::nullopt;
    auto file = *folders.runtime / "headless-session.json";
    const auto text = nlohmann::json{{"port", port}, {"token", token}, {"pid", ::getpid()}}.dump(2);
    if (auto written = paths::write_private_file(file, text); !written) {
        logging::warn(kModule, "session file: {}", written.error());
        return std::nullopt;
    }
    return file;
}

struct Options {
    bool headless = false;
    std::vector<std::string> args;  // without the program name
};

Options parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--headless") {
            options.headless = true;
        } else {
            options.args.emplace_back(argv[i]);
        }
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) options.headless = true;
    return options;
}

std::string current_folder() {
    std::error_code ec;
    auto folder = std::filesystem::current_path(ec);
    return ec ? std::string() : folder.string();
}

// Makes the desktop open links of the scheme with this executable.
void install_deep_links(const app_context::GeneratedContext& context) {
    auto data = paths::resolve(paths::BaseDirectory::Data);
    auto config = paths::resolve(paths::BaseDirectory::Config);
    if (!data || !config) return;
    for (const auto& scheme : context.config().plugins.deep_link.desktop_schemes) {
        shell::SchemeHandler handler{scheme, MURNAVEL_IDENTIFIER, MURNAVEL_PRODUCT_NAME,
                                     updater::current_executable(), *data / "applications"};
        if (auto installed = shell::install_scheme_handler(handler, *config / "mimeapps.list");
            !installed) {
            logging::warn(kModule, "{}", installed.error());
        }
    }
}

std::string deep_link_scheme(const app_context::GeneratedContext& context) {
    const auto& schemes = context.config().plugins.deep_link.desktop_schemes;
    return schemes.empty() ? std::string() : schemes.front();
}

// Emits the links among a launch's arguments as the deep-link plugin does.
void deliver_links(const ipc::AppHandle& app, const std::vector<std::string>& args,
                   const std::string& scheme) {
    if (scheme.empty()) return;
    auto links = shell::deep_links(args, scheme);
    if (!links.empty()) app.emit("deep-link://new-url", nlohmann::json(links));
}

// The back end: GTK when a display is there and opens, else headless.
std::unique_ptr<shell::Shell> open_shell(const Options& options, const Folders& folders,
                                         const transport::Server& server, const std::string& token,
                                         const app_context::GeneratedContext& context) {
    if (!options.headless) {
        shell::gtk::GtkShellOptions desktop;
        desktop.base_address = fmt::format("http://127.0.0.1:{}", server.port());
        desktop.session_token = token;
        desktop.product_name = MURNAVEL_PRODUCT_NAME;
        if (folders.data) desktop.storage_folder = *folders.data / "webview";
        if (folders.runtime) desktop.runtime_folder = *folders.runtime;
        auto opened = shell::gtk::GtkShell::open(std::move(desktop));
        if (opened) {
            for (const auto& window : context.config().windows) {
                if (!window.create) continue;
                if (auto created = (*opened)->create_window(window); !created) {
                    logging::error(kModule, "{}", created.error());
                }
            }
            return std::move(*opened);
        }
        logging::warn(kModule, "{}; running headless", opened.error());
    }
    return std::make_unique<shell::HeadlessShell>();
}

// Routes calls to the shell once it exists; the server starts first, since the desktop views
// need its address.
class HostSlot {
public:
    void set(shell::Host* host) { m_host.store(host); }
    void handle(ipc::Call call) {
        if (auto* host = m_host.load()) {
            host->handle(std::move(call));
        } else {
            call.respond(ipc::reject("the application is starting"));
        }
    }

private:
    std::atomic<shell::Host*> m_host{nullptr};
};

// One desktop instance per user: a later launch hands over its arguments to the first. Empty
// when this launch was handed over and ends; else the instance (null when headless, or when
// the socket could not be taken), whose later launches reach `launches`.
std::optional<std::unique_ptr<shell::SingleInstance>> claim_instance(const Options& options,
                                                                     const Folders& folders,
                                                                     shell::LaunchRelay& launches) {
    if (options.headless || !folders.runtime) return std::unique_ptr<shell::SingleInstance>();
    auto acquired = shell::SingleInstance::acquire(
        *folders.runtime / "instance.sock", shell::Launch{options.args, current_folder()},
        [&launches](shell::Launch launch) { launches.arrive(std::move(launch)); });
    if (!acquired) {
        logging::warn(kModule, "{}", acquired.error());
        return std::unique_ptr<shell::SingleInstance>();
    }
    if (std::holds_alternative<shell::SingleInstance::Forwarded>(*acquired)) return std::nullopt;
    return std::move(std::get<shell::SingleInstance::Primary>(*acquired).instance);
}

// The loopback server, on the port the window had last time when it may keep one.
Result<std::unique_ptr<transport::Server>> start_server(
    const Options& options, const Folders& folders, const app_context::GeneratedContext& context,
    const app_context::ServiceSettings& services, ipc::EventBus& events, HostSlot& host_slot,
    const std::string& token, const ipc::CommandTable& commands) {
    transport::ServerOptions server_options;
    server_options.port = port_setting();
    server_options.token = token;
    server_options.assets = &transport::AssetTable::embedded();
    server_options.content_security_policy = context.config().security.csp_header;
    server_options.documents.emplace(app_context::kServiceSettingsPath,
                                     app_context::settings_document(services));
    server_options.events = &events;
    server_options.on_call = [&host_slot](ipc::Call call) { host_slot.handle(std::move(call)); };
    server_options.keeps_text = [&commands](std::string_view command) {
        const auto* descriptor = commands.find(command);
        return descriptor && descriptor->document_order;
    };
    const auto* access = &context.access();
    server_options.allows = [access](std::string_view window, std::string_view command) {
        return access->allows(window, command);
    };
    const bool keep_port = !options.headless && !std::getenv("MURNAVEL_PORT");
    if (keep_port) server_options.port = remembered_port(folders);
    auto fallback_options = server_options;
    auto server = transport::Server::start(std::move(server_options));
    if (!server && keep_port && fallback_options.port != 0) {
        logging::warn(kModule, "port {} is taken; using a free port", fallback_options.port);
        fallback_options.port = 0;
        server = transport::Server::start(std::move(fallback_options));
    }
    if (server && keep_port) remember_port(folders, (*server)->port());
    return server;
}

// Runs the shell's loop: the set-up at Ready, then this launch's links and the later launches.
int run_loop(shell::Shell& shell, shell::Host& host, ipc::AppHandle& app, const Options& options,
             const std::string& scheme, shell::LaunchRelay& launches) {
    shell::RunHooks hooks;
    hooks.setup = [&]() -> Result<void> {
        std::optional<shell::TerminateAtOnce> at_once(std::in_place);
        if (auto done = on_setup(app); !done) {
            logging::error(kModule, "{}", done.error());
            return done;
        }
        at_once.reset();
        host.set_started();
        // This launch's own links first; the launches kept meanwhile follow on the main loop.
        deliver_links(app, options.args, scheme);
        launches.open([&app, &scheme](shell::Launch launch) {
            app.shell()->run_on_main([&app, &scheme, launch = std::move(launch)] {
                on_second_instance(app, launch);
                deliver_links(app, launch.args, scheme);
            });
        });
        return {};
    };
    hooks.on_event = [&app](shell::RunEvent& event) { on_run_event(app, event); };
    return shell.run(std::move(hooks));
}

// Starts this executable again in place of the process; returns only when that fails.
void restart_process(char** argv) {
    logging::info(kModule, "Restarting");
    const auto program = updater::current_executable();
    // Sockets and files of this run must not live on in the next one (a page's open
    // connection would hang there unanswered).
    ::close_range(3, ~0U, 0);
    ::execv(program.c_str(), argv);
    logging::error(kModule, "restart: {}", std::strerror(errno));
}

}  // namespace

int run(int argc, char** argv) {
    ::setenv("MURNAVEL_LOG", "info", 1);
    auto options = parse_arguments(argc, argv);
    const auto folders = prepare_folders();

    // Launches arriving before the set-up is done wait here for it; declared first, it
    // outlives the listener that feeds it.
    shell::LaunchRelay launches;
    auto instance = claim_instance(options, folders, launches);
    if (!instance) return 0;

    runtime::start();
    auto services =
        app_context::read_service_settings([](const char* name) { return std::getenv(name); });
    if (!services) {
        logging::error(kModule, "Failed to setup app: {}", services.error());
        return 1;
    }
    auto context = build_context(*services);
    if (!options.headless) install_deep_links(context);

    ipc::EventBus events;
    ipc::StateRegistry states;
    if (!folders.data) {
        logging::error(kModule, "Failed to setup app: {}", folders.data.error());
        return 1;
    }
    // One loaded instance per store file, shared by the page's store commands and the native
    // readers of its values.
    auto stores = std::make_shared<shell::StoreFiles>(*folders.data);
    states.manage(stores);
    ipc::CommandTable commands;
    ipc::CommandTable plugins;
    register_commands(commands);
    notifications::register_manager_slot(states);
    states.manage(whisper_engine::ParallelProcessorState::create());
    states.manage(audio::init_meeting_detection_state());
    states.manage(audio::init_system_audio_monitoring_state());
    shell::register_plugin_commands(plugins, *stores, context);

    HostSlot host_slot;
    const std::string token = transport::make_token();
    auto server =
        start_server(options, folders, context, *services, events, host_slot, token, commands);
    if (!server) {
        logging::error(kModule, "Failed to setup app: {}", server.error());
        return 1;
    }

    auto shell = open_shell(options, folders, **server, token, context);
    ipc::AppHandle app(events, states, shell.get());
    // Files dropped on the main window reach its page; only they may be read back from it.
    auto dropped_files = std::make_shared<shell::DroppedFiles>();
    states.manage(dropped_files);
    if (auto* main_window = shell->window("main"))
        shell::deliver_file_drops(*main_window, app, dropped_files);
    shell::Host host(*shell, commands, plugins, context.access(), app);
    host_slot.set(&host);

    std::optional<std::filesystem::path> session_file;
    if (!shell->has_windows()) {
        session_file = write_session_file(folders, (*server)->port(), token);
        std::printf("Murnavel is running at %s\n", (*server)->launch_address().c_str());
        std::fflush(stdout);
    }

    const auto scheme = deep_link_scheme(context);
    int code = run_loop(*shell, host, app, options, scheme, launches);

    launches.close();
    instance->reset();
    logging::info(kModule, "Shutting down");
    host_slot.set(nullptr);
    (*server)->stop();
    if (session_file) {
        std::error_code ec;
        std::filesystem::remove(*session_file, ec);
    }
    runtime::shutdown();
    const bool restart = shell->restart_requested();
    shell.reset();
    if (restart) restart_process(argv);
    return code;
}

}  // namespace murnavel
