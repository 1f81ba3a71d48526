#include "platform/app_credentials.h"

#include <string>

#include "ipc/app_handle.h"
#include "platform/credential_store.h"
#include "version.h"

namespace platform {

std::shared_ptr<CredentialStore> credential_store(const ipc::AppHandle& app) {
    if (auto managed = app.state<CredentialStore>()) return managed;
    return std::make_shared<SecretServiceStore>(std::string(kIdentifier));
}

}  // namespace platform
