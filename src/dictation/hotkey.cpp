#include "dictation/hotkey.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <fmt/core.h>

#include "dictation/platform.h"
#include "dictation/session.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "utils/text.h"

namespace dictation::hotkey {
namespace {

constexpr std::string_view kModule = "dictation";
constexpr auto kDebounce = std::chrono::milliseconds(250);

std::mutex g_hotkey_mutex;
std::optional<Shortcut> g_current;  // guarded by g_hotkey_mutex
std::mutex g_raw_mutex;
std::optional<std::string> g_current_raw;  // guarded by g_raw_mutex
std::mutex g_mode_mutex;
prefs::ActivationMode g_mode = prefs::ActivationMode::Toggle;  // guarded by g_mode_mutex
std::mutex g_press_mutex;
std::optional<std::chrono::steady_clock::time_point> g_last_press;  // guarded by g_press_mutex
std::atomic<bool> g_ptt_held{false};
std::atomic<bool> g_escape_registered{false};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Named keys (lower-cased) to keysym names.
const std::map<std::string, std::string, std::less<>>& named_keys() {
    static const std::map<std::string, std::string, std::less<>> keys = {
        {"space", "space"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Prior"},
        {"pagedown", "Next"},
        {"arrowup", "Up"},
        {"arrowdown", "Down"},
        {"arrowleft", "Left"},
        {"arrowright", "Right"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"backquote", "grave"},
        {"minus", "minus"},
        {"equal", "equal"},
        {"bracketleft", "bracketleft"},
        {"bracketright", "bracketright"},
        {"backslash", "backslash"},
        {"semicolon", "semicolon"},
        {"quote", "apostrophe"},
        {"comma", "comma"},
        {"period", "period"},
        {"slash", "slash"},
        {"plus", "plus"},
        {"numpadadd", "KP_Add"},
        {"numpadsubtract", "KP_Subtract"},
        {"numpadmultiply", "KP_Multiply"},
        {"numpaddivide", "KP_Divide"},
        {"numpaddecimal", "KP_Decimal"},
        {"numpadenter", "KP_Enter"},
        {"capslock", "Caps_Lock"},
        {"printscreen", "Print"},
        {"pause", "Pause"},
    };
    return keys;
}

const std::map<char, std::string>& punctuation() {
    static const std::map<char, std::string> keys = {
        {'`', "grave"},        {'-', "minus"},       {'=', "equal"},      {'[', "bracketleft"},
        {']', "bracketright"}, {'\\', "backslash"},  {';', "semicolon"},  {'\'', "apostrophe"},
        {',', "comma"},        {'.', "period"},      {'/', "slash"},      {'~', "asciitilde"},
        {'!', "exclam"},       {'@', "at"},          {'#', "numbersign"}, {'$', "dollar"},
        {'%', "percent"},      {'^', "asciicircum"}, {'&', "ampersand"},  {'*', "asterisk"},
        {'(', "parenleft"},    {')', "parenright"},  {'_', "underscore"}, {'{', "braceleft"},
        {'}', "braceright"},   {'|', "bar"},         {':', "colon"},      {'"', "quotedbl"},
        {'<', "less"},         {'>', "greater"},     {'?', "question"},
    };
    return keys;
}

std::optional<std::string> key_name(std::string_view token) {
    const std::string name = ascii_lower(token);
    if (token.size() == 1) {
        const char c = token[0];
        if (std::isalpha(static_cast<unsigned char>(c))) return name;
        if (std::isdigit(static_cast<unsigned char>(c))) return std::string(1, c);
        auto found = punctuation().find(c);
        if (found != punctuation().end()) return found->second;
        return std::nullopt;
    }
    if (name.size() == 4 && name.starts_with("key") &&
        std::isalpha(static_cast<unsigned char>(name[3])))
        return std::string(1, name[3]);
    if (name.size() == 6 && name.starts_with("digit") &&
        std::isdigit(static_cast<unsigned char>(name[5])))
        return std::string(1, name[5]);
    if (name.size() == 7 && name.starts_with("numpad") &&
        std::isdigit(static_cast<unsigned char>(name[6])))
        return "KP_" + std::string(1, name[6]);
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
            number = number * 10 + (name[i] - '0');
        }
        if (number >= 1 && number <= 24) return "F" + std::to_string(number);
        return std::nullopt;
    }
    auto found = named_keys().find(name);
    if (found != named_keys().end()) return found->second;
    return std::nullopt;
}

std::optional<unsigned> modifier_of(std::string_view token) {
    const std::string name = ascii_lower(token);
    if (name == "alt" || name == "option") return Shortcut::Alt;
    if (name == "ctrl" || name == "control") return Shortcut::Ctrl;
    if (name == "super" || name == "command" || name == "cmd") return Shortcut::Super;
    if (name == "shift") return Shortcut::Shift;
    if (name == "commandorcontrol" || name == "commandorctrl" || name == "cmdorctrl" ||
        name == "cmdorcontrol")
        return Shortcut::Ctrl;
    return std::nullopt;
}

Shortcut escape_shortcut() {
    return Shortcut{0, "Escape"};
}

void on_escape(const ipc::AppHandle& app, bool pressed) {
    if (pressed) session::post(app, session::Op::Cancel);
}

}  // namespace

std::string Shortcut::accelerator() const {
    std::string out;
    if (modifiers & Ctrl) out += "Control+";
    if (modifiers & Alt) out += "Alt+";
    if (modifiers & Shift) out += "Shift+";
    if (modifiers & Super) out += "Super+";
    return out + key;
}

Result<Shortcut> parse_shortcut(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('+', start);
        auto piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        tokens.push_back(utils::trim(piece));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // "Ctrl++" names the plus key: the last two tokens are empty.
    if (tokens.size() >= 3 && tokens.back().empty() && tokens[tokens.size() - 2].empty()) {
        tokens.pop_back();
        tokens.back() = "+";
    }
    Shortcut shortcut;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        auto modifier = modifier_of(tokens[i]);
        if (!modifier) return error(fmt::format("unknown modifier `{}`", tokens[i]));
        shortcut.modifiers |= *modifier;
    }
    const std::string& last = tokens.back();
    if (last.empty()) return error(std::string("no key after the modifiers"));
    if (last == "+") {
        shortcut.key = "plus";
        return shortcut;
    }
    auto key = key_name(last);
    if (!key) return error(fmt::format("unknown key `{}`", last));
    shortcut.key = *key;
    return shortcut;
}

Result<Shortcut> validate_hotkey(std::string_view text) {
    if (utils::is_blank(text)) return error(std::string("Shortcut cannot be empty"));
    auto parsed = parse_shortcut(text);
    if (!parsed) return error(fmt::format("Invalid shortcut '{}': {}", text, parsed.error()));
    return parsed;
}

void unregister_hotkey(const ipc::AppHandle& app) {
    std::optional<std::string> raw;
    {
        std::lock_guard lock(g_raw_mutex);
        raw = std::exchange(g_current_raw, std::nullopt);
    }
    std::optional<Shortcut> current;
    {
        std::lock_guard lock(g_hotkey_mutex);
        current = std::exchange(g_current, std::nullopt);
    }
    if (current) shortcut_host(app)->unregister_shortcut(current->accelerator());
    g_ptt_held = false;
}

namespace {

Result<void> register_dictation(const ipc::AppHandle& app, const Shortcut& shortcut,
                                const std::string& text) {
    auto registered = shortcut_host(app)->register_shortcut(
        shortcut.accelerator(), [app](bool pressed) { handle_hotkey_event(app, pressed); });
    if (!registered) return registered;
    {
        std::lock_guard lock(g_hotkey_mutex);
        g_current = shortcut;
    }
    std::lock_guard lock(g_raw_mutex);
    g_current_raw = text;
    return {};
}

}  // namespace

Result<void> apply_hotkey(const ipc::AppHandle& app, const std::string& text,
                          prefs::ActivationMode mode) {
    std::optional<std::string> previous_raw;
    {
        std::lock_guard lock(g_raw_mutex);
        previous_raw = g_current_raw;
    }
    prefs::ActivationMode previous_mode;
    {
        std::lock_guard lock(g_mode_mutex);
        previous_mode = g_mode;
    }
    unregister_hotkey(app);
    auto parsed = TRY(validate_hotkey(text));
    if (g_escape_registered.load() && parsed == escape_shortcut())
        return error(fmt::format("Shortcut '{}' is already in use", text));
    {
        std::lock_guard lock(g_mode_mutex);
        g_mode = mode;
    }
    auto registered = register_dictation(app, parsed, text);
    if (!registered) {
        // A refused shortcut leaves the previous one working, as the settings still say.
        if (previous_raw) {
            auto previous = parse_shortcut(*previous_raw);
            if (previous && register_dictation(app, *previous, *previous_raw)) {
                std::lock_guard lock(g_mode_mutex);
                g_mode = previous_mode;
            }
        }
        return error(
            fmt::format("Couldn't register dictation shortcut '{}': {}", text, registered.error()));
    }
    logging::info(kModule, "[dictation] hotkey registered: {} (mode {})", text,
                  prefs::mode_name(mode));
    return {};
}

void register_escape(const ipc::AppHandle& app) {
    if (g_escape_registered.exchange(true)) return;
    auto registered = shortcut_host(app)->register_shortcut(
        escape_shortcut().accelerator(), [app](bool pressed) { on_escape(app, pressed); });
    if (!registered) {
        logging::warn(kModule, "[dictation] could not register transient Escape: {}",
                      registered.error());
        g_escape_registered = false;
    }
}

void unregister_escape(const ipc::AppHandle& app) {
    if (!g_escape_registered.exchange(false)) return;
    shortcut_host(app)->unregister_shortcut(escape_shortcut().accelerator());
}

void handle_hotkey_event(const ipc::AppHandle& app, bool pressed) {
    handle_hotkey_event_at(app, pressed, std::chrono::steady_clock::now());
}

void handle_hotkey_event_at(const ipc::AppHandle& app, bool pressed,
                            std::chrono::steady_clock::time_point now) {
    if (!RUNTIME_ENABLED.load()) return;
    prefs::ActivationMode mode;
    {
        std::lock_guard lock(g_mode_mutex);
        mode = g_mode;
    }
    if (pressed) {
        {
            std::lock_guard lock(g_press_mutex);
            if (g_last_press && now - *g_last_press < kDebounce) return;
            g_last_press = now;
        }
        if (mode == prefs::ActivationMode::PushToTalk) {
            if (g_ptt_held.exchange(true)) return;
            session::post(app, session::Op::Start);
        } else {
            session::post(app, session::Op::Toggle);
        }
        return;
    }
    if (mode == prefs::ActivationMode::PushToTalk && g_ptt_held.exchange(false))
        session::post(app, session::Op::Stop);
}

std::optional<std::string> current_hotkey_display() {
    std::lock_guard lock(g_raw_mutex);
    return g_current_raw;
}

void reset_for_tests() {
    {
        std::lock_guard lock(g_hotkey_mutex);
        g_current.reset();
    }
    {
        std::lock_guard lock(g_raw_mutex);
        g_current_raw.reset();
    }
    {
        std::lock_guard lock(g_mode_mutex);
        g_mode = prefs::ActivationMode::Toggle;
    }
    {
        std::lock_guard lock(g_press_mutex);
        g_last_press.reset();
    }
    g_ptt_held = false;
    g_escape_registered = false;
}

}  // namespace dictation::hotkey
