#pragma once

#include <string>
#include <string_view>

#include "database/forward.h"
#include "result.h"

// The user's release channel and where each channel's manifest lives.
// Thread-safety: any thread; read_channel() blocks on the database.
namespace updater {

enum class Channel { Stable, Rc };

std::string_view channel_name(Channel channel);
// "rc" only for a stored text of exactly "rc"; no row, any other text or a database error
// is stable.
Channel read_channel(const database::Pool& pool);

// The channels' manifests: the compiled updater endpoint (".../releases/latest.json") for
// stable, and "latest-rc.json" in the same release folder for rc.
struct ManifestUrls {
    std::string stable;
    std::string rc;
};
ManifestUrls manifest_urls(const std::string& compiled_endpoint);

// What the update commands use; a managed state of this type replaces the build's values
// (start-up may fill it from the context settings; tests point it at a loopback server).
// Members left empty take the build's values (the manifests those of MURNAVEL_UPDATE_ENDPOINT
// when it is set).
struct UpdaterConfig {
    std::string stable_manifest_url;
    std::string rc_manifest_url;
    std::string pubkey;  // Base64 of a minisign public-key file
    std::string current_version;
    std::string install_path;  // the executable to replace; empty: the running one
};

}  // namespace updater
