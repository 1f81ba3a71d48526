#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace platform {

// A store of secrets (provider API keys) keyed by an account name. Secrets never appear
// in error texts or logs.
// Thread-safety: any thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret of `account`, or empty when no item exists.
    [[nodiscard]] virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
    // Writes the secret, replacing an item already there.
    [[nodiscard]] virtual Result<void> set(std::string_view account, std::string_view secret) = 0;
    // Removes the item; a missing item is no error.
    [[nodiscard]] virtual Result<void> remove(std::string_view account) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. Items carry the
// attributes `service` (the application's identifier) and `account`.
// With no Secret Service on the session bus every call fails with
// "credential store unavailable: {reason}"; nothing falls back to plain files.
// Lifetime: any; holds only the service name. Thread-safety: any thread.
class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service);
    Result<std::optional<std::string>> get(std::string_view account) override;
    Result<void> set(std::string_view account, std::string_view secret) override;
    Result<void> remove(std::string_view account) override;

private:
    std::string m_service;
};

}  // namespace platform
