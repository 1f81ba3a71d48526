#pragma once

#include <string>
#include <vector>

#include "result.h"

// Starts outside programs with a fixed argument list, never through a shell. The program is
// looked up in PATH. Thread-safety: any thread.
namespace sys {

// Starts the program and returns once it runs; a helper thread reaps it later.
// Errors: the start failure as "<strerror> (os error N)".
[[nodiscard]] Result<void> spawn_detached(const std::vector<std::string>& argv);
// Starts the program and waits for it; its exit status is not examined. Blocking.
[[nodiscard]] Result<void> run_and_wait(const std::vector<std::string>& argv);

}  // namespace sys
