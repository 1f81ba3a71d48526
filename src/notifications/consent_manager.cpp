#include "notifications/consent_manager.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "paths/private_files.h"
#include "runtime/runtime.h"

namespace notifications {
namespace {

constexpr std::string_view kModule = "notifications";

std::string os_error(int code) {
    return std::strerror(code);
}

}  // namespace

Result<std::shared_ptr<ConsentManager>> ConsentManager::create(
    const Result<std::filesystem::path>& config_dir) {
    if (!config_dir || config_dir->empty()) return error("Could not find config directory");
    auto folder = *config_dir / "murnavel";
    TRY(paths::ensure_private_folder(folder));
    // A settings file an older build left readable by others is narrowed here.
    if (auto tightened = paths::tighten_private_tree(folder); !tightened)
        logging::warn(kModule, "{}", tightened.error());
    return std::make_shared<ConsentManager>(folder / "notifications.json");
}

Result<std::shared_ptr<ConsentManager>> ConsentManager::create_default() {
    return create(paths::resolve(paths::BaseDirectory::Config));
}

bool ConsentManager::has_settings_file() const {
    std::error_code ec;
    return std::filesystem::exists(m_path, ec);
}

Result<NotificationSettings> ConsentManager::load_blocking(std::string* file_text) const {
    std::error_code ec;
    if (!std::filesystem::exists(m_path, ec) || ec) {
        logging::info(kModule, "No notification settings file found, using defaults");
        return NotificationSettings{};
    }
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return error(os_error(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return error(os_error(errno));
    if (file_text) *file_text = text.str();
    auto parsed = TRY(json::parse_strict(text.str()));
    auto settings = TRY(json::decode<NotificationSettings>(parsed));
    logging::info(kModule, "Loaded notification settings from disk");
    return settings;
}

Result<void> ConsentManager::save_blocking(const NotificationSettings& settings) const {
    // Written beside and renamed over, so a crash mid-write never leaves a half file.
    TRY(paths::write_private_file(m_path, settings_file_text(settings)));
    logging::info(kModule, "Saved notification settings to disk");
    return {};
}

// A file that already holds this text is not written again.
Result<void> ConsentManager::save_if_changed(const NotificationSettings& settings,
                                             std::string_view on_disk) const {
    if (!on_disk.empty() && settings_file_text(settings) == on_disk) return {};
    return save_blocking(settings);
}

runtime::Task<Result<NotificationSettings>> ConsentManager::load_settings() {
    co_return co_await runtime::spawn_blocking([this] {
        std::lock_guard lock(m_file_mutex);
        return load_blocking();
    });
}

runtime::Task<Result<void>> ConsentManager::save_settings(NotificationSettings settings) {
    co_return co_await runtime::spawn_blocking([this, &settings] {
        std::lock_guard lock(m_file_mutex);
        return save_blocking(settings);
    });
}

runtime::Task<Result<NotificationSettings>> ConsentManager::get_settings_with_migration(
    bool* replaced) {
    co_return co_await runtime::spawn_blocking([this, replaced]() -> Result<NotificationSettings> {
        std::lock_guard lock(m_file_mutex);
        std::string on_disk;
        auto loaded = load_blocking(&on_disk);
        if (!loaded)
            logging::warn(kModule, "Notification settings unreadable, using defaults: {}",
                          loaded.error());
        if (replaced) *replaced = !loaded;
        auto settings = loaded ? std::move(*loaded) : NotificationSettings{};
        TRY(save_if_changed(settings, on_disk));
        return settings;
    });
}

runtime::Task<bool> ConsentManager::has_consent() {
    auto loaded = co_await load_settings();
    co_return loaded && loaded->consent_given;
}

template <class Change>
runtime::Task<Result<void>> ConsentManager::update(Change change) {
    co_return co_await runtime::spawn_blocking([this, &change]() -> Result<void> {
        std::lock_guard lock(m_file_mutex);
        std::string on_disk;
        auto loaded = load_blocking(&on_disk);
        auto settings = loaded ? std::move(*loaded) : NotificationSettings{};
        change(settings);
        return save_if_changed(settings, on_disk);
    });
}

runtime::Task<Result<void>> ConsentManager::set_consent(bool consent) {
    auto saved = co_await update([consent](NotificationSettings& s) { s.consent_given = consent; });
    if (saved) logging::info(kModule, "Updated notification consent: {}", consent);
    co_return saved;
}

runtime::Task<Result<void>> ConsentManager::set_manual_dnd(bool enabled) {
    auto saved =
        co_await update([enabled](NotificationSettings& s) { s.manual_dnd_mode = enabled; });
    if (saved) logging::info(kModule, "Set manual DND mode: {}", enabled);
    co_return saved;
}

runtime::Task<Result<void>> ConsentManager::set_system_permission(bool granted) {
    auto saved = co_await update(
        [granted](NotificationSettings& s) { s.system_permission_granted = granted; });
    if (saved) logging::info(kModule, "Updated system notification permission: {}", granted);
    co_return saved;
}

}  // namespace notifications
