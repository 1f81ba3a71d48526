#pragma once

#include <filesystem>
#include <string>

#include "runtime/task.h"

// Telemetry at application start. Thread-safety: any task.
namespace telemetry {

// The built-in DSN: the setting MURNAVEL_TELEMETRY_DSN, empty when unset.
[[nodiscard]] std::string builtin_dsn();

// Sets the consent and queue paths in `data_dir`, then starts telemetry_init as a task.
void start_telemetry(const std::filesystem::path& data_dir);

namespace commands {
// Installs the built-in DSN; with consent on starts error reporting and the periodic sync.
runtime::Task<void> telemetry_init();
}  // namespace commands

}  // namespace telemetry
