#pragma once

#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace ipc {
class CommandTable;
}

// The Whisper engine's commands: init, the model list, load, decode, downloads, deletion,
// readiness and the models folder. Every command is async.
namespace whisper_engine {

void register_commands(ipc::CommandTable& table);

// Starts the program that shows a folder (tests replace it); by default xdg-open, detached.
void set_folder_opener(std::function<Result<void>(const std::vector<std::string>& argv)> opener);

}  // namespace whisper_engine
