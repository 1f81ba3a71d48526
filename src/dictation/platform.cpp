#include "dictation/platform.h"

#include <mutex>

#include <fmt/core.h>

#include "audio/devices/discovery.h"
#include "dictation/proto.h"
#include "ipc/app_handle.h"
#include "platform/pulse/record_stream.h"
#include "platform/pulse/shared_context.h"
#include "shell/shell.h"

namespace dictation {
namespace {

namespace pulse = platform::pulse;

// No desktop to paste into (headless, or no X11 display with XTest).
class HeadlessDesktop final : public Desktop {
public:
    std::optional<PasteTarget> capture_frontmost() override { return std::nullopt; }
    std::optional<FocusedContext> read_focused_context(bool) override { return std::nullopt; }
    bool is_trusted() override { return false; }
    InjectResult inject_text(const ipc::AppHandle&, const PasteTarget&,
                             const std::string& text) override {
        if (text.empty()) return {};
        return std::unexpected(InjectError{InjectError::Kind::NotTrusted, {}});
    }
};

class PulseMicStream final : public MicStream {
public:
    PulseMicStream(std::unique_ptr<pulse::RecordStream> stream, std::string name)
        : m_stream(std::move(stream)), m_name(std::move(name)), m_spec(m_stream->spec()) {}
    std::string device_name() const override { return m_name; }
    std::uint32_t rate() const override { return m_spec.rate; }
    std::uint32_t channels() const override { return m_spec.channels; }
    std::string format_name() const override {
        return std::string(pulse::sample_format_name(m_spec.format));
    }

private:
    std::unique_ptr<pulse::RecordStream> m_stream;
    std::string m_name;
    pulse::SampleSpec m_spec;
};

// The sound server's source whose device name is the configured one, else the default
// source (a monitor default counts as none).
class PulseMicSource final : public MicSource {
public:
    Result<std::unique_ptr<MicStream>> open(const std::optional<std::string>& device,
                                            MicCallbacks callbacks) override {
        auto snapshot = pulse::SharedContext::instance().snapshot();
        if (!snapshot) return error(std::string("no microphone input device available"));
        std::optional<audio::devices::AudioDevice> chosen;
        if (device) {
            for (auto& candidate : audio::devices::list_devices(*snapshot)) {
                if (candidate.device_type == audio::devices::DeviceType::Input &&
                    candidate.name == *device) {
                    chosen = std::move(candidate);
                    break;
                }
            }
        }
        if (!chosen) chosen = audio::devices::default_microphone(*snapshot);
        if (!chosen) return error(std::string("no microphone input device available"));
        auto config = audio::devices::get_device_and_config(*chosen, *snapshot);
        if (!config) return error(fmt::format("mic config unavailable: {}", config.error()));
        pulse::RecordStreamParams params;
        params.source_name = config->source_name;
        params.spec = config->spec;
        params.stream_name = "Murnavel dictation";
        params.on_samples = std::move(callbacks.on_block);
        params.on_error = std::move(callbacks.on_error);
        auto stream = pulse::RecordStream::open(std::move(params));
        if (!stream) return error(fmt::format("failed to open mic stream: {}", stream.error()));
        return std::unique_ptr<MicStream>(
            std::make_unique<PulseMicStream>(std::move(*stream), chosen->name));
    }
};

class ShellShortcuts final : public ShortcutHost {
public:
    explicit ShellShortcuts(shell::Shell* shell) : m_shell(shell) {}
    Result<void> register_shortcut(std::string accelerator,
                                   std::function<void(bool)> handler) override {
        if (!m_shell) return error("shortcut " + accelerator + ": no desktop");
        return m_shell->register_shortcut(
            std::move(accelerator), [handler = std::move(handler)](shell::ShortcutState state) {
                handler(state == shell::ShortcutState::Pressed);
            });
    }
    void unregister_shortcut(std::string_view accelerator) override {
        if (m_shell) m_shell->unregister_shortcut(accelerator);
    }

private:
    shell::Shell* m_shell;
};

std::mutex g_mutex;
std::shared_ptr<Desktop> g_desktop;         // guarded by g_mutex
std::shared_ptr<MicSource> g_mic_source;    // guarded by g_mutex
std::shared_ptr<ShortcutHost> g_shortcuts;  // guarded by g_mutex

}  // namespace

void set_desktop(std::shared_ptr<Desktop> value) {
    std::lock_guard lock(g_mutex);
    g_desktop = std::move(value);
}
std::shared_ptr<Desktop> desktop() {
    std::lock_guard lock(g_mutex);
    if (!g_desktop) g_desktop = std::make_shared<HeadlessDesktop>();
    return g_desktop;
}
void set_mic_source(std::shared_ptr<MicSource> value) {
    std::lock_guard lock(g_mutex);
    g_mic_source = std::move(value);
}
std::shared_ptr<MicSource> mic_source() {
    std::lock_guard lock(g_mutex);
    if (!g_mic_source) g_mic_source = std::make_shared<PulseMicSource>();
    return g_mic_source;
}
void set_shortcut_host(std::shared_ptr<ShortcutHost> value) {
    std::lock_guard lock(g_mutex);
    g_shortcuts = std::move(value);
}
std::shared_ptr<ShortcutHost> shortcut_host(const ipc::AppHandle& app) {
    std::lock_guard lock(g_mutex);
    if (g_shortcuts) return g_shortcuts;
    return std::make_shared<ShellShortcuts>(app.shell());
}

std::string with_smart_spacing(std::string text) {
    if (text.empty() || proto::ends_with_white_space(text)) return text;
    text.push_back(' ');
    return text;
}

}  // namespace dictation
