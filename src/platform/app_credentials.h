#pragma once

#include <memory>

#include "ipc/forward.h"

namespace platform {

class CredentialStore;

// The application's credential store: the one managed in its state (tests install a fake),
// else the desktop's Secret Service under the application's identifier. Never null.
// Thread-safety: any thread.
std::shared_ptr<CredentialStore> credential_store(const ipc::AppHandle& app);

}  // namespace platform
