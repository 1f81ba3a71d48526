#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dictation/target.h"
#include "ipc/forward.h"
#include "result.h"

// What dictation needs of the desktop, behind interfaces so that the X11 layer, a headless
// stand-in and the tests' fakes plug in the same way. Thread-safety: any thread unless noted.
namespace dictation {

struct FocusedContext {
    std::string text;  // at most its last 2000 characters
    std::string kind;  // "selection" or "focused_field"
};

struct InjectError {
    enum class Kind { NotTrusted, Failed } kind = Kind::Failed;
    std::string message;  // Failed only
};
using InjectResult = std::expected<void, InjectError>;

// The application in front, its focused text and the paste into it.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual std::optional<PasteTarget> capture_frontmost() = 0;
    // `after_tap`: the session was started by a shortcut tap whose key may still be going up
    // (toggle mode); a layer whose key grab hides the focus meanwhile waits for the release.
    virtual std::optional<FocusedContext> read_focused_context(bool after_tap) = 0;
    // On while dictation is on: a layer that must watch the focus beforehand (its key grab
    // hides the focused element during a session) starts and stops that here.
    virtual void follow_focus(bool on) { (void)on; }
    // May the process synthesise input (an X11 display with XTest)?
    virtual bool is_trusted() = 0;
    // Blocks up to about a second: never on the main thread or an async worker.
    virtual InjectResult inject_text(const ipc::AppHandle& app, const PasteTarget& target,
                                     const std::string& text) = 0;
};

// One open capture stream; dropping it stops the delivery.
class MicStream {
public:
    virtual ~MicStream() = default;
    virtual std::string device_name() const = 0;
    virtual std::uint32_t rate() const = 0;
    virtual std::uint32_t channels() const = 0;
    virtual std::string format_name() const = 0;
};

struct MicCallbacks {
    // Interleaved float samples, on the stream's delivery thread (never the server callback).
    std::function<void(std::span<const float>)> on_block;
    std::function<void(std::string_view)> on_error;
};

// Opens the named input (none: the default one) at its own rate, channels and format.
// Errors: the texts of the microphone capture ("no microphone input device available", …).
class MicSource {
public:
    virtual ~MicSource() = default;
    [[nodiscard]] virtual Result<std::unique_ptr<MicStream>> open(
        const std::optional<std::string>& device, MicCallbacks callbacks) = 0;
};

// Global shortcuts (the shell's, by default). Handlers run on the main thread.
class ShortcutHost {
public:
    virtual ~ShortcutHost() = default;
    [[nodiscard]] virtual Result<void> register_shortcut(
        std::string accelerator, std::function<void(bool pressed)> handler) = 0;
    virtual void unregister_shortcut(std::string_view accelerator) = 0;
};

// Installed pieces; the defaults are chosen at first use (X11 with a display, headless
// stand-ins without one, the sound server's microphone, the shell's shortcuts).
void set_desktop(std::shared_ptr<Desktop> desktop);
std::shared_ptr<Desktop> desktop();
void set_mic_source(std::shared_ptr<MicSource> source);
std::shared_ptr<MicSource> mic_source();
void set_shortcut_host(std::shared_ptr<ShortcutHost> host);
std::shared_ptr<ShortcutHost> shortcut_host(const ipc::AppHandle& app);

// Smart spacing: one blank after a text that does not end in white space.
std::string with_smart_spacing(std::string text);

}  // namespace dictation
