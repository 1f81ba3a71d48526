#include "updater/update_channel.h"

#include "database/repositories/user_preferences.h"

namespace updater {

std::string_view channel_name(Channel channel) {
    return channel == Channel::Rc ? "rc" : "stable";
}

Channel read_channel(const database::Pool& pool) {
    auto stored = database::repositories::UserPreferencesRepository::get(pool, "update_channel");
    return stored && *stored && **stored == "rc" ? Channel::Rc : Channel::Stable;
}

}  // namespace updater
