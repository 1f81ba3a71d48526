#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

// Files and folders only this user may read: the application's folders hold transcripts,
// notes, summaries and sign-in tokens. Folders are 0700, files 0600 from their first byte.
// Thread-safety: any thread.
namespace paths {

// Creates `folder` with mode 0700 (missing parents with the default mode), or gives an
// existing one 0700 when it is wider. Errors: "create <path>: <cause>"; "<path>: not a
// folder".
[[nodiscard]] Result<void> ensure_private_folder(const std::filesystem::path& folder);

// Opens `file` for writing (`flags` adds O_TRUNC or O_APPEND), created 0600; an existing file
// that is wider is given 0600 before anything is written. The caller owns the descriptor.
// Errors: the operating system's text.
[[nodiscard]] Result<int> open_private_file(const std::filesystem::path& file, int flags);

// Replaces `file` with `content`: written to "<file>.tmp" (0600) and renamed over, so a crash
// never leaves half a file. Errors: the operating system's text.
[[nodiscard]] Result<void> write_private_file(const std::filesystem::path& file,
                                              std::string_view content);

// Gives `path` mode 0700 (a folder) or 0600 (a file) when group or others may use it; a folder
// is walked whole. Links are neither followed nor changed; a missing path is left alone.
// Errors: "tighten <path>: <cause>" (the walk goes on past a failure; the first is returned).
[[nodiscard]] Result<void> tighten_private_tree(const std::filesystem::path& path);

}  // namespace paths
