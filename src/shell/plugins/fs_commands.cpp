#include "shell/plugins/fs_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app_context/generated_context.h"
#include "ipc/command_table.h"
#include "paths/paths.h"
#include "shell/file_drop.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The scope's base folders, as this machine names them.
class XdgDirectories final : public app_context::BaseDirectoryResolver {
public:
    std::optional<fs::path> resolve(app_context::BaseDirectory directory) const override {
        using From = app_context::BaseDirectory;
        using To = paths::BaseDirectory;
        To to = To::Home;
        switch (directory) {
            case From::AppConfig:
                to = To::AppConfig;
                break;
            case From::AppData:
                to = To::AppData;
                break;
            case From::AppLocalData:
                to = To::AppLocalData;
                break;
            case From::AppCache:
                to = To::AppCache;
                break;
            case From::AppLog:
                to = To::AppLog;
                break;
            case From::Home:
                to = To::Home;
                break;
            case From::Desktop:
                to = To::Desktop;
                break;
            case From::Download:
                to = To::Download;
                break;
            case From::Document:
                to = To::Document;
                break;
            case From::Picture:
                to = To::Picture;
                break;
        }
        auto resolved = paths::resolve(to);
        if (!resolved) return std::nullopt;
        return *resolved;
    }
};

bool accepted_image(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array<std::string_view, 4> kAccepted{".png", ".jpg", ".jpeg", ".webp"};
    return std::find(kAccepted.begin(), kAccepted.end(), extension) != kAccepted.end();
}

}  // namespace

void register_fs_commands(ipc::CommandTable& table, const app_context::GeneratedContext& context) {
    const auto* access = &context.access();
    table.add_sync_blocking(
        "plugin:fs|read_file", {"app", "path"},
        [access](ipc::AppHandle app, std::string text) -> Result<std::vector<std::uint8_t>> {
            const fs::path path(text);
            const auto dropped = app.state<DroppedFiles>();
            if (!dropped || !dropped->contains(path) || !accepted_image(path) ||
                !access->fs_path_allowed(path.lexically_normal(), XdgDirectories()))
                return error("forbidden path: " + text);
            std::error_code failure;
            const auto status = fs::status(path, failure);
            if (failure) return error("failed to open " + text + ": " + failure.message());
            if (status.type() == fs::file_type::not_found)
                return error("failed to open " + text + ": No such file or directory");
            if (status.type() != fs::file_type::regular)
                return error("not a regular file: " + text);
            std::ifstream in(path, std::ios::binary);
            if (!in) return error("failed to open " + text + ": " + std::strerror(errno));
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
            if (in.bad()) return error("failed to read " + text);
            return bytes;
        });
}

}  // namespace shell
