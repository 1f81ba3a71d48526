#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

namespace database::repositories {

// One `user_notes` row; every field is the stored text.
struct UserNote {
    std::string id;
    std::string meeting_id;
    std::string content_json;
    std::string created_at;
    std::string updated_at;

    [[nodiscard]] static Result<UserNote> from_row(const Row& row);
};

// The result of reading a meeting's notes.
struct UserNotesResponse {
    bool exists = false;
    std::optional<std::string> content_json;  // compact JSON; "[]" for unreadable stored text
    std::optional<std::string> updated_at;
};
// Keys exists, content_json (the document itself, or null), updated_at.
nlohmann::ordered_json to_json(const UserNotesResponse& response);

// The result of saving notes: the time the save wrote, RFC 3339.
struct SaveUserNotesResponse {
    std::string updated_at;
};
nlohmann::ordered_json to_json(const SaveUserNotesResponse& response);

// The user's own notes, one JSON document per meeting; stateless.
// Thread-safety: any thread.
class UserNotesRepository {
public:
    [[nodiscard]] static Result<UserNotesResponse> get_user_notes(const Pool& pool,
                                                                  std::string_view meeting_id);
    // Inserts or overwrites the meeting's document; returns the updated_at it wrote.
    // A meeting id that names no meeting fails with the foreign-key error.
    [[nodiscard]] static Result<std::string> save_user_notes(
        const Pool& pool, std::string_view meeting_id, const nlohmann::ordered_json& document);
};

}  // namespace database::repositories
