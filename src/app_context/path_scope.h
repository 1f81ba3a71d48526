#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/glob_pattern.h"
#include "result.h"

namespace app_context {

// The folders a path pattern may start from ("$APPDATA", "$HOME", ...).
enum class BaseDirectory {
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Home,
    Desktop,
    Download,
    Document,
    Picture,
};

// Maps base directories to folders of this machine (the paths module does it from XDG).
// Thread-safety: implementations must allow calls from any thread.
class BaseDirectoryResolver {
public:
    virtual ~BaseDirectoryResolver() = default;
    // Empty when the folder is unknown here; patterns on it then match nothing.
    virtual std::optional<std::filesystem::path> resolve(BaseDirectory directory) const = 0;
};

// One pattern such as "$APPDATA", "$APPDATA/*" or "$HOME/**": a base directory, then path
// components matched one each as globs, where a final "**" stands for one or more further
// components (so "$X/**" covers everything below $X, not $X itself).
// Thread-safety: immutable; any thread.
class PathPattern {
public:
    // Errors: "invalid path pattern `<text>`: <cause>".
    [[nodiscard]] static Result<PathPattern> parse(std::string_view text);

    // Requires: `path` is absolute and lexically normal (see PathScope::allows).
    bool matches(const std::filesystem::path& path, const BaseDirectoryResolver& resolver) const;
    const std::string& text() const { return m_text; }

private:
    PathPattern() = default;

    std::string m_text;
    BaseDirectory m_base = BaseDirectory::Home;
    std::vector<GlobPattern> m_components;
    bool m_recursive = false;
};

// An allow list and a deny list of path patterns: a path is inside when some allow pattern
// and no deny pattern matches it. Thread-safety: immutable; any thread.
class PathScope {
public:
    // Errors: the first pattern that does not parse.
    [[nodiscard]] static Result<PathScope> parse(std::span<const std::string> allow,
                                                 std::span<const std::string> deny);

    // A relative path is outside. ".." components are resolved lexically first, so
    // "$HOME/../etc" cannot pass as a path below the home folder. Symbolic links are not
    // followed: the check is on the path as named.
    bool allows(const std::filesystem::path& path, const BaseDirectoryResolver& resolver) const;

    const std::vector<PathPattern>& allow() const { return m_allow; }
    const std::vector<PathPattern>& deny() const { return m_deny; }

private:
    std::vector<PathPattern> m_allow;
    std::vector<PathPattern> m_deny;
};

}  // namespace app_context
