#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "ipc/forward.h"

// Files dragged onto a window from other programs: what the page is told, and the files the
// user dropped, which are the only ones the page may then read through the shell.
// Thread-safety: DroppedFiles is safe from any thread; the rest are values.

namespace shell {

class Window;

// The event the page of a window receives for each drag step: {"type"}, and for a drop
// {"type": "drop", "paths": [...]}.
inline constexpr std::string_view kFileDropEvent = "shell://file-drop";

enum class FileDropKind { Enter, Over, Leave, Cancel, Drop };

struct FileDrop {
    FileDropKind kind = FileDropKind::Enter;
    std::vector<std::filesystem::path> paths;  // Drop only: absolute local paths
};

// "enter", "over", "leave", "cancel" or "drop".
std::string_view file_drop_kind_name(FileDropKind kind);

// The local files of a "text/uri-list" body: "file:" addresses without a host or with
// "localhost", percent-decoded, one per line; comment lines, other schemes, relative or
// undecodable paths are left out.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view text);

class DroppedFiles {
public:
    // The paths of the latest drop replace those of the one before.
    void remember(std::vector<std::filesystem::path> paths);
    // Whether `path`, compared after lexical normalisation, is one of the latest drop's.
    bool contains(const std::filesystem::path& path) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_paths;
};

// Sends the drag steps over `window` to its page and remembers each drop in `dropped`.
void deliver_file_drops(Window& window, const ipc::AppHandle& app,
                        std::shared_ptr<DroppedFiles> dropped);

}  // namespace shell
