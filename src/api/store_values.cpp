#include <nlohmann/json.hpp>

#include "api/api.h"
#include "ipc/app_handle.h"
#include "shell/plugins/store_files.h"

namespace api {
namespace {

std::optional<std::string> read_text(shell::StoreFiles& stores, std::string_view file,
                                     std::string_view key, bool empty_is_none) {
    auto value = stores.get(file, key);
    if (!value || !*value || !(*value)->is_string()) return std::nullopt;
    auto text = (*value)->get<std::string>();
    if (empty_is_none && text.empty()) return std::nullopt;
    return text;
}

std::shared_ptr<shell::StoreFiles> managed_stores(const ipc::AppHandle& app) {
    return app.state<shell::StoreFiles>();
}

}  // namespace

std::optional<std::string> get_backend_url(shell::StoreFiles& stores) {
    return read_text(stores, "settings.json", "murnavelBackendUrl", true);
}

std::optional<std::string> get_quorveth_api_key_from_store(shell::StoreFiles& stores) {
    return read_text(stores, "settings.json", "murnavelApiKey", true);
}

std::optional<std::string> get_auth_token_from_store(shell::StoreFiles& stores) {
    return read_text(stores, "auth.json", "accessToken", false);
}

std::optional<std::string> get_backend_url(const ipc::AppHandle& app) {
    auto stores = managed_stores(app);
    return stores ? get_backend_url(*stores) : std::nullopt;
}

std::optional<std::string> get_quorveth_api_key_from_store(const ipc::AppHandle& app) {
    auto stores = managed_stores(app);
    return stores ? get_quorveth_api_key_from_store(*stores) : std::nullopt;
}

std::optional<std::string> get_auth_token_from_store(const ipc::AppHandle& app) {
    auto stores = managed_stores(app);
    return stores ? get_auth_token_from_store(*stores) : std::nullopt;
}

}  // namespace api
