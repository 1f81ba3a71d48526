#include "app_context/path_scope.h"

#include <array>
#include <utility>

namespace app_context {
namespace {

// Names are compared whole against the text between '$' and the first '/', so "$APP/x" finds no
// entry.
constexpr std::array<std::pair<std::string_view, BaseDirectory>, 10> kVariables{{
    {"APPCONFIG", BaseDirectory::AppConfig},
    {"APPDATA", BaseDirectory::AppData},
    {"APPLOCALDATA", BaseDirectory::AppLocalData},
    {"APPCACHE", BaseDirectory::AppCache},
    {"APPLOG", BaseDirectory::AppLog},
    {"HOME", BaseDirectory::Home},
    {"DESKTOP", BaseDirectory::Desktop},
    {"DOWNLOAD", BaseDirectory::Download},
    {"DOCUMENT", BaseDirectory::Document},
    {"PICTURE", BaseDirectory::Picture},
}};

// Path components without empty ones (a trailing slash) or ".".
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    // relative_path drops the root, so "/users/ada/" gives {"users", "ada"} once the empty
    // trailing element is skipped.
    for (const auto& part : path.relative_path()) {
        std::string text = part.string();
        if (!text.empty() && text != ".") parts.push_back(std::move(text));
    }
    return parts;
}

}  // namespace

Result<PathPattern> PathPattern::parse(std::string_view text) {
    auto fail = [&](std::string cause) {
        return error("invalid path pattern `" + std::string(text) + "`: " + cause);
    };
    if (!text.starts_with('$')) return fail("must start with a base directory variable");
    std::string_view rest = text.substr(1);
    // With no '/' the whole rest is the name, so "$HOME" yields no components and matches only the
    // home folder itself.
    std::string_view name = rest.substr(0, rest.find('/'));
    PathPattern pattern;
    pattern.m_text = std::string(text);
    bool known = false;
    for (auto [variable, base] : kVariables) {
        if (variable == name) {
            pattern.m_base = base;
            known = true;
        }
    }
    if (!known) return fail("unknown variable `$" + std::string(name) + "`");
    rest.remove_prefix(name.size());
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the '/'
        std::string_view component = rest.substr(0, rest.find('/'));
        rest.remove_prefix(component.size());
        // Nested glob errors are wrapped inside this message, giving "invalid path pattern ...:
        // invalid glob pattern ...".
        if (component.empty() || component == "." || component == "..")
            return fail("empty, \".\" or \"..\" component");
        if (component == "**") {
            if (!rest.empty()) return fail("\"**\" must be the last component");
            pattern.m_recursive = true;
            break;
        }
        auto glob = GlobPattern::parse(component);
        if (!glob) return fail(glob.error());
        pattern.m_components.push_back(std::move(*glob));
    }
    return pattern;
}

bool PathPattern::matches(const std::filesystem::path& path,
                          const BaseDirectoryResolver& resolver) const {
    auto base = resolver.resolve(m_base);
    if (!base || !base->is_absolute()) return false;
    auto base_parts = components(base->lexically_normal());
    auto parts = components(path);
    // This length check keeps every parts[at++] below in range.
    if (parts.size() < base_parts.size() + m_components.size()) return false;
    for (std::size_t i = 0; i < base_parts.size(); ++i)
        if (parts[i] != base_parts[i]) return false;
    std::size_t at = base_parts.size();
    for (const auto& component : m_components)
        if (!component.matches(parts[at++])) return false;
    return m_recursive ? parts.size() > at : parts.size() == at;
}

Result<PathScope> PathScope::parse(std::span<const std::string> allow,
                                   std::span<const std::string> deny) {
    PathScope scope;
    for (const auto& text : allow) scope.m_allow.push_back(TRY(PathPattern::parse(text)));
    for (const auto& text : deny) scope.m_deny.push_back(TRY(PathPattern::parse(text)));
    return scope;
}

bool PathScope::allows(const std::filesystem::path& path,
                       const BaseDirectoryResolver& resolver) const {
    if (!path.is_absolute()) return false;
    auto normal = path.lexically_normal();
    // Deny runs first, so it wins whatever the order of the lists. With no allow match, including
    // an empty allow list, the path is outside.
    for (const auto& pattern : m_deny)
        if (pattern.matches(normal, resolver)) return false;
    for (const auto& pattern : m_allow)
        if (pattern.matches(normal, resolver)) return true;
    return false;
}

}  // namespace app_context
