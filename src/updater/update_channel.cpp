#include "updater/update_channel.h"

#include "database/repositories/user_preferences.h"

namespace updater {

std::string_view channel_name(Channel channel) {
    return channel == Channel::Rc ? "rc" : "stable";
}

ManifestUrls manifest_urls(const std::string& compiled_endpoint) {
    auto slash = compiled_endpoint.rfind('/');
    std::string folder = slash == std::string::npos ? "" : compiled_endpoint.substr(0, slash + 1);
    return {compiled_endpoint, folder + "latest-rc.json"};
}

Channel read_channel(const database::Pool& pool) {
    auto stored = database::repositories::UserPreferencesRepository::get(pool, "update_channel");
    return stored && *stored && **stored == "rc" ? Channel::Rc : Channel::Stable;
}

}  // namespace updater
