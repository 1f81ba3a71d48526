#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/forward.h"
#include "result.h"

// The pulled folder row and its merge, shared by the meeting sync and the school sync imports.
namespace api::cloud_sync {

struct PullFolder {
    std::string id;
    std::string name;
    std::string tag;
    int32_t position = 0;
    std::optional<std::string> color;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> deleted_at;
};

// Merges one folder on the caller's open transaction: a local folder with the same tag under
// another id takes the cloud id (its class and meetings follow); then insert, or update when
// the pulled folder is newer. An absent created_at or updated_at takes the current time. Every
// foreign key holds after each statement, so no deferred keys are needed.
// Errors: the database's text.
[[nodiscard]] Result<void> upsert_folder(database::Connection& connection,
                                         const PullFolder& folder);

}  // namespace api::cloud_sync
