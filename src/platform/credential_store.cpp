#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <fmt/core.h>

namespace platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema made{};
        made.name = MURNAVEL_IDENTIFIER ".ApiKey";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &value;
}

std::string take_error(GError* failure) {
    std::string message = failure && failure->message ? failure->message : "unknown error";
    if (failure) g_error_free(failure);
    return fmt::format("credential store unavailable: {}", message);
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : m_service(std::move(service)) {}

Result<std::optional<std::string>> SecretServiceStore::get(std::string_view account) {
    GError* failure = nullptr;
    std::string name(account);
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &failure, "service", m_service.c_str(),
                                    "account", name.c_str(), nullptr);
    if (failure) return error(take_error(failure));
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
}

Result<void> SecretServiceStore::set(std::string_view account, std::string_view secret) {
    GError* failure = nullptr;
    std::string name(account);
    std::string value(secret);
    std::string label = fmt::format("{} API key ({})", MURNAVEL_PRODUCT_NAME, name);
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &failure,
        "service", m_service.c_str(), "account", name.c_str(), nullptr);
    if (failure) return error(take_error(failure));
    if (!stored) return error(std::string("credential store unavailable: the item was not stored"));
    return {};
}

Result<void> SecretServiceStore::remove(std::string_view account) {
    GError* failure = nullptr;
    std::string name(account);
    secret_password_clear_sync(schema(), nullptr, &failure, "service", m_service.c_str(), "account",
                               name.c_str(), nullptr);
    if (failure) return error(take_error(failure));
    return {};
}

}  // namespace platform
