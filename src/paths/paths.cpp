#include "paths/paths.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "paths/private_files.h"
#include "version.h"

namespace paths {
namespace {

struct Named {
    BaseDirectory directory;
    std::string_view name;
};

constexpr std::array kNames{
    Named{BaseDirectory::AppData, "AppData"},
    Named{BaseDirectory::AppConfig, "AppConfig"},
    Named{BaseDirectory::AppLocalData, "AppLocalData"},
    Named{BaseDirectory::AppCache, "AppCache"},
    Named{BaseDirectory::AppLog, "AppLog"},
    Named{BaseDirectory::Runtime, "Runtime"},
    Named{BaseDirectory::Resource, "Resource"},
    Named{BaseDirectory::Home, "Home"},
    Named{BaseDirectory::Config, "Config"},
    Named{BaseDirectory::Data, "Data"},
    Named{BaseDirectory::Cache, "Cache"},
    Named{BaseDirectory::Desktop, "Desktop"},
    Named{BaseDirectory::Document, "Document"},
    Named{BaseDirectory::Download, "Download"},
    Named{BaseDirectory::Picture, "Picture"},
    Named{BaseDirectory::Video, "Video"},
    Named{BaseDirectory::Audio, "Audio"},
    Named{BaseDirectory::Temp, "Temp"},
};

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // XDG: a relative value is invalid and is ignored.
    if (value && *value == '/') return std::filesystem::path(value);
    return std::nullopt;
}

Result<std::filesystem::path> home() {
    if (auto value = env_path("HOME")) return *value;
    return error("resolve Home: HOME is not set");
}

Result<std::filesystem::path> xdg(const char* variable, const char* fallback) {
    if (auto value = env_path(variable)) return *value;
    auto base = TRY(home());
    return base / fallback;
}

// A folder of user-dirs.dirs ("XDG_VIDEOS_DIR=\"$HOME/Videos\""), else $HOME/<fallback>.
Result<std::filesystem::path> user_dir(const char* key, const char* fallback) {
    auto base = TRY(home());
    if (auto value = env_path(key)) return *value;
    auto config = TRY(xdg("XDG_CONFIG_HOME", ".config"));
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
        if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
        auto value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            return base / std::filesystem::path(value.substr(5)).relative_path();
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    }
    return base / fallback;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// The runtime folder holds the single-instance socket and the session file: it must be this
// user's alone. In the shared temporary folder another user could have made it first (or
// left a link in its place) to take the socket.
Result<void> make_private_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return error("create " + path.parent_path().string() + ": " + ec.message());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return error("create " + path.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return error("create " + path.string() + ": " + std::strerror(errno));
    const std::string step = "runtime folder " + path.string() + ": ";
    if (!S_ISDIR(info.st_mode)) return error(step + "not a folder");
    if (info.st_uid != ::geteuid()) return error(step + "owned by another user");
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return error(step + std::strerror(errno));
    return {};
}

}  // namespace

Result<std::filesystem::path> resolve(BaseDirectory directory) {
    const std::string id(kIdentifier);
    switch (directory) {
        case BaseDirectory::AppData:
        case BaseDirectory::AppLocalData:
            return TRY(xdg("XDG_DATA_HOME", ".local/share")) / id;
        case BaseDirectory::AppConfig:
            return TRY(xdg("XDG_CONFIG_HOME", ".config")) / id;
        case BaseDirectory::AppCache:
            return TRY(xdg("XDG_CACHE_HOME", ".cache")) / id;
        case BaseDirectory::AppLog:
            return TRY(xdg("XDG_STATE_HOME", ".local/state")) / id / "logs";
        case BaseDirectory::Runtime:
            if (auto value = env_path("XDG_RUNTIME_DIR")) return *value / id;
            return std::filesystem::temp_directory_path() / (id + "-" + std::to_string(getuid()));
        case BaseDirectory::Resource:
            if (auto value = env_path("MURNAVEL_RESOURCE_DIR")) return *value;
            return executable_dir() / "resources";
        case BaseDirectory::Home:
            return home();
        case BaseDirectory::Config:
            return xdg("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::Data:
            return xdg("XDG_DATA_HOME", ".local/share");
        case BaseDirectory::Cache:
            return xdg("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::Desktop:
            return user_dir("XDG_DESKTOP_DIR", "Desktop");
        case BaseDirectory::Document:
            return user_dir("XDG_DOCUMENTS_DIR", "Documents");
        case BaseDirectory::Download:
            return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
        case BaseDirectory::Picture:
            return user_dir("XDG_PICTURES_DIR", "Pictures");
        case BaseDirectory::Video:
            return user_dir("XDG_VIDEOS_DIR", "Videos");
        case BaseDirectory::Audio:
            return user_dir("XDG_MUSIC_DIR", "Music");
        case BaseDirectory::Temp:
            return std::filesystem::temp_directory_path();
    }
    return error("resolve: unknown folder");
}

Result<std::filesystem::path> ensure(BaseDirectory directory) {
    auto path = TRY(resolve(directory));
    if (directory == BaseDirectory::Runtime) {
        TRY(make_private_folder(path));
        return path;
    }
    switch (directory) {
        case BaseDirectory::AppData:
        case BaseDirectory::AppLocalData:
        case BaseDirectory::AppConfig:
        case BaseDirectory::AppCache:
            TRY(ensure_private_folder(path));
            return path;
        case BaseDirectory::AppLog:
            // The state folder of ours above the logs is private too.
            TRY(ensure_private_folder(path.parent_path()));
            TRY(ensure_private_folder(path));
            return path;
        default:
            break;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return error("create " + path.string() + ": " + ec.message());
    return path;
}

Result<void> tighten_application_folders() {
    std::string first_failure;
    for (auto directory : {BaseDirectory::AppData, BaseDirectory::AppConfig,
                           BaseDirectory::AppCache, BaseDirectory::AppLog}) {
        auto path = resolve(directory);
        if (!path) continue;
        const auto folder = directory == BaseDirectory::AppLog ? path->parent_path() : *path;
        if (auto tightened = tighten_private_tree(folder); !tightened && first_failure.empty())
            first_failure = tightened.error();
    }
    if (!first_failure.empty()) return error(std::move(first_failure));
    return {};
}

std::optional<BaseDirectory> parse_base_directory(std::string_view name) {
    for (const auto& entry : kNames) {
        if (entry.name == name) return entry.directory;
    }
    return std::nullopt;
}

std::string_view base_directory_name(BaseDirectory directory) {
    for (const auto& entry : kNames) {
        if (entry.directory == directory) return entry.name;
    }
    return {};
}

}  // namespace paths
