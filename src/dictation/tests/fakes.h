#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/platform.h"

// Fakes of the desktop, the microphone and the shortcut host for dictation's tests.
// Thread-safety: every member from any thread.
namespace dictation::testing {

class FakeDesktop final : public Desktop {
public:
    std::optional<PasteTarget> target = PasteTarget{4242, "Text Editor", "gedit", 7};
    std::optional<FocusedContext> context;
    std::atomic<bool> trusted{true};
    std::atomic<int> context_reads{0};
    std::atomic<bool> following{false};

    std::optional<PasteTarget> capture_frontmost() override { return target; }
    void follow_focus(bool on) override { following = on; }
    std::optional<FocusedContext> read_focused_context(bool) override {
        ++context_reads;
        return context;
    }
    bool is_trusted() override { return trusted; }
    InjectResult inject_text(const ipc::AppHandle&, const PasteTarget& to,
                             const std::string& text) override {
        if (text.empty()) return {};
        if (!trusted) return std::unexpected(InjectError{InjectError::Kind::NotTrusted, {}});
        std::lock_guard lock(m_mutex);
        m_pasted.emplace_back(to, with_smart_spacing(text));
        return {};
    }
    std::vector<std::pair<PasteTarget, std::string>> pasted() {
        std::lock_guard lock(m_mutex);
        return m_pasted;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<PasteTarget, std::string>> m_pasted;
};

class FakeMicSource final : public MicSource {
public:
    std::optional<std::string> open_error;
    std::uint32_t rate = 16000;
    std::uint32_t channels = 1;

    Result<std::unique_ptr<MicStream>> open(const std::optional<std::string>& device,
                                            MicCallbacks callbacks) override {
        std::lock_guard lock(m_mutex);
        m_devices.push_back(device);
        if (open_error) return error(*open_error);
        m_callbacks = std::move(callbacks);
        ++m_open;
        return std::unique_ptr<MicStream>(std::make_unique<Stream>(*this));
    }
    // Delivers one block as the stream's thread would; false when no stream is open.
    bool deliver(const std::vector<float>& block) {
        std::lock_guard lock(m_mutex);
        if (m_open == 0 || !m_callbacks.on_block) return false;
        m_callbacks.on_block(block);
        return true;
    }
    void fail(std::string_view text) {
        std::lock_guard lock(m_mutex);
        if (m_callbacks.on_error) m_callbacks.on_error(text);
    }
    int open_streams() {
        std::lock_guard lock(m_mutex);
        return m_open;
    }
    std::vector<std::optional<std::string>> devices() {
        std::lock_guard lock(m_mutex);
        return m_devices;
    }

private:
    class Stream final : public MicStream {
    public:
        explicit Stream(FakeMicSource& owner) : m_owner(owner) {}
        ~Stream() override {
            std::lock_guard lock(m_owner.m_mutex);
            --m_owner.m_open;
            m_owner.m_callbacks = {};
        }
        std::string device_name() const override { return "Fake Mic"; }
        std::uint32_t rate() const override { return m_owner.rate; }
        std::uint32_t channels() const override { return m_owner.channels; }
        std::string format_name() const override { return "F32"; }

    private:
        FakeMicSource& m_owner;
    };
    std::recursive_mutex m_mutex;
    MicCallbacks m_callbacks;
    int m_open = 0;
    std::vector<std::optional<std::string>> m_devices;
};

class FakeShortcuts final : public ShortcutHost {
public:
    // Accelerators another program holds.
    std::vector<std::string> taken;

    Result<void> register_shortcut(std::string accelerator,
                                   std::function<void(bool)> handler) override {
        std::lock_guard lock(m_mutex);
        for (const auto& other : taken)
            if (other == accelerator)
                return error("shortcut " + accelerator + ": taken by another program");
        m_handlers[accelerator] = std::move(handler);
        return {};
    }
    void unregister_shortcut(std::string_view accelerator) override {
        std::lock_guard lock(m_mutex);
        m_handlers.erase(std::string(accelerator));
    }
    std::vector<std::string> registered() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [key, handler] : m_handlers) out.push_back(key);
        return out;
    }
    bool press(const std::string& accelerator, bool pressed) {
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_handlers.find(accelerator);
            if (found == m_handlers.end()) return false;
            handler = found->second;
        }
        handler(pressed);
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::function<void(bool)>> m_handlers;
};

}  // namespace dictation::testing
