#pragma once

#include <functional>
#include <string>

// The desktop shell as features see it, whatever back end runs (a window, or headless).
// Thread-safety: any thread.
namespace shell {

class Shell {
public:
    virtual ~Shell() = default;

    // Runs `work` on the shell's main thread (the window and event loop), after the work
    // already queued there.
    virtual void run_on_main(std::function<void()> work) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // False for the headless back end.
    virtual bool has_windows() const = 0;
};

}  // namespace shell
