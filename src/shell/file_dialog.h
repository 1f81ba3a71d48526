#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/forward.h"

namespace shell {

// Shows the shell's open-file dialog for one file with one named extension filter and waits
// for the answer: the chosen path, or empty when the user cancels, when there is no shell, or
// when the shell drops the dialog unanswered (it is shutting down).
// Thread-safety: any thread but the shell's main thread, which must stay free to answer.
std::optional<std::string> pick_one_file(const ipc::AppHandle& app, std::string_view filter_name,
                                         std::string_view extension);

}  // namespace shell
