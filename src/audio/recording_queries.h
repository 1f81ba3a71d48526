#pragma once

#include <filesystem>
#include <string>

#include "ipc/forward.h"
#include "result.h"

// The interface's view of the running recording (flags, durations, name, folder, live
// transcript), the repair of what keeps a new recording from starting, and saving a transcript
// text into the recordings folder.
namespace audio::recording_queries {

// Writes `content` to `file_path`, which must lie in `root` (an existing folder, links
// resolved, compared by whole components). Missing folders are created one at a time and no
// link is followed below `root`. Errors: "Invalid file path: no filename", "Invalid file path:
// no parent directory", "Cannot determine home directory for path validation", "Transcript
// path outside allowed directory", "Failed to create directory: {}", "Invalid transcript path:
// {}", "Failed to write transcript: {}".
[[nodiscard]] Result<void> save_transcript_in(const std::filesystem::path& root,
                                              const std::string& file_path,
                                              const std::string& content);

// is_recording, get_recording_state_extended, get_recording_meeting_name,
// get_meeting_folder_path, get_transcript_history, repair_recording_blockers, save_transcript.
void register_commands(ipc::CommandTable& table);

}  // namespace audio::recording_queries
