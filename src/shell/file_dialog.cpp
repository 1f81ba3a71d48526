#include "shell/file_dialog.h"

#include <future>
#include <memory>

#include "ipc/app_handle.h"
#include "shell/shell.h"

namespace shell {

std::optional<std::string> pick_one_file(const ipc::AppHandle& app, std::string_view filter_name,
                                         std::string_view extension) {
    auto* shell = app.shell();
    if (!shell) return std::nullopt;
    OpenFileDialog dialog;
    dialog.filter_name = std::string(filter_name);
    dialog.extensions = {std::string(extension)};
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto chosen = answer->get_future();
    shell->pick_file(std::move(dialog), [answer](std::optional<std::filesystem::path> path) {
        answer->set_value(std::move(path));
    });
    try {
        auto path = chosen.get();
        if (!path) return std::nullopt;
        return path->native();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace shell
