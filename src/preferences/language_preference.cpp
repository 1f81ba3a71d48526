#include "preferences/language_preference.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "database/repositories/user_preferences.h"
#include "logging/log.h"
#include "runtime/runtime.h"

namespace preferences {
namespace {

std::mutex& language_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& language_value() {
    static std::string value = "en";  // guarded by language_mutex()
    return value;
}

struct LoadedFlag {
    std::mutex mutex;
    std::atomic<bool> set{false};
    std::vector<std::pair<std::coroutine_handle<>, runtime::LocalsPtr>> waiters;  // guarded
};
LoadedFlag& loaded_flag() {
    static LoadedFlag flag;
    return flag;
}

struct LoadedAwaiter {
    bool await_ready() const noexcept { return loaded_flag().set.load(); }
    bool await_suspend(std::coroutine_handle<> handle) {
        auto& flag = loaded_flag();
        std::lock_guard lock(flag.mutex);
        if (flag.set.load()) return false;
        flag.waiters.emplace_back(handle, runtime::detail::current_locals());
        return true;
    }
    void await_resume() const noexcept {}
};

// Rust's escape_debug form of a text between double quotes.
std::string debug_quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string get_language_preference_internal() {
    std::lock_guard lock(language_mutex());
    return language_value();
}

void set_language_preference_cache(const std::string& language) {
    std::lock_guard lock(language_mutex());
    language_value() = language;
}

bool is_language_pref_loaded() {
    return loaded_flag().set.load();
}

void mark_language_pref_loaded() {
    auto& flag = loaded_flag();
    std::vector<std::pair<std::coroutine_handle<>, runtime::LocalsPtr>> waiters;
    {
        std::lock_guard lock(flag.mutex);
        flag.set = true;
        waiters.swap(flag.waiters);
    }
    for (auto& [handle, locals] : waiters) runtime::detail::schedule(handle, std::move(locals));
}

runtime::Task<void> wait_language_pref_loaded() {
    LoadedAwaiter awaiter;
    co_await awaiter;
}

void load_stored_language(const database::Pool& pool) {
    auto stored =
        database::repositories::UserPreferencesRepository::get(pool, "language_preference");
    if (stored && *stored) set_language_preference_cache(**stored);
    mark_language_pref_loaded();
}

Result<std::string> normalize_alpha2(const std::string& input) {
    auto text = icu::UnicodeString::fromUTF8(input);
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1))))
        end = text.moveIndex32(end, -1);
    if (begin == end) return error("country must not be empty");
    icu::UnicodeString trimmed(text, begin, end - begin);
    // Full case mapping, language-neutral: the sharp s becomes "SS".
    trimmed.toUpper(icu::Locale::getRoot());
    std::string upper;
    trimmed.toUTF8String(upper);
    if (upper.size() == 2 && upper[0] >= 'A' && upper[0] <= 'Z' && upper[1] >= 'A' &&
        upper[1] <= 'Z')
        return upper;
    return error("country must be ISO 3166-1 alpha-2; got " + debug_quoted(input));
}

}  // namespace preferences
