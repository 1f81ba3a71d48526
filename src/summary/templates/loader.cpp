#include "summary/templates/loader.h"

#include <fmt/core.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "database/builtin_templates.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "utils/text.h"

namespace summary::templates::loader {
namespace {

constexpr std::string_view kModule = "summary::templates::loader";

struct BundledDir {
    std::shared_mutex mutex;
    std::optional<std::filesystem::path> path;
};

BundledDir& bundled() {
    static BundledDir cell;
    return cell;
}

std::optional<std::filesystem::path> bundled_dir() {
    std::shared_lock lock(bundled().mutex);
    return bundled().path;
}

// An id that could leave the folder, or name it, is not a file name.
bool is_file_safe_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_valid_utf8(std::string_view text) {
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        UChar32 c;
        U8_NEXT(text.data(), at, int32_t(text.size()), c);
        if (c < 0) return false;
    }
    return true;
}

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error(fmt::format("cannot open {}", path.string()));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return error(fmt::format("cannot read {}", path.string()));
    std::string out = std::move(text).str();
    if (!is_valid_utf8(out)) return error("stream did not contain valid UTF-8");
    return out;
}

// Looks in one folder; nothing when the file is not there (or unreadable).
std::optional<Result<Template>> from_folder(const std::filesystem::path& folder,
                                            std::string_view id, std::string_view kind) {
    auto path = folder / fmt::format("{}.json", id);
    logging::debug(kModule, "Checking for {} template at: {}", kind, path.string());
    auto text = read_text(path);
    if (!text) {
        logging::debug(kModule, "No {} template '{}' found: {}", kind, id, text.error());
        return std::nullopt;
    }
    logging::info(kModule, "Loaded {} template '{}' from {}", kind, id, path.string());
    logging::debug(kModule, "Using {} template for '{}'", kind, id);
    return validate_and_parse_template(*text);
}

void add_folder_ids(const std::filesystem::path& folder, std::string_view kind,
                    std::vector<std::string>& ids) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) return;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        logging::warn(kModule, "Failed to read {} templates directory: {}", kind, ec.message());
        return;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name.size() < 5) continue;
        if (!name.ends_with(".json")) continue;
        while (name.ends_with(".json")) name.resize(name.size() - 5);
        if (std::find(ids.begin(), ids.end(), name) == ids.end()) ids.push_back(name);
    }
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += id;
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> user_templates_dir() {
    auto config = paths::resolve(paths::BaseDirectory::Config);
    if (!config) return std::nullopt;
    return *config / "Murnavel" / "templates";
}

void set_bundled_templates_dir(std::filesystem::path path) {
    logging::info(kModule, "Bundled templates directory set to: {}", path.string());
    std::unique_lock lock(bundled().mutex);
    bundled().path = std::move(path);
}

void reset_bundled_templates_dir_for_tests() {
    std::unique_lock lock(bundled().mutex);
    bundled().path.reset();
}

Result<Template> get_template(std::string_view id) {
    logging::info(kModule, "Loading template: {}", id);
    if (is_file_safe_id(id)) {
        if (auto user = user_templates_dir()) {
            if (auto found = from_folder(*user, id, "custom")) return std::move(*found);
        }
        if (auto resource = bundled_dir()) {
            if (auto found = from_folder(*resource, id, "bundled")) return std::move(*found);
        }
    }
    for (const auto& builtin : database::builtin_templates()) {
        if (builtin.id == id) {
            logging::debug(kModule, "Using built-in template for '{}'", id);
            return validate_and_parse_template(builtin.json);
        }
    }
    return error(fmt::format("Template '{}' not found. Available templates: {}", id,
                             join(list_template_ids())));
}

std::vector<std::string> list_template_ids() {
    std::vector<std::string> ids;
    for (const auto& builtin : database::builtin_templates()) ids.emplace_back(builtin.id);
    {
        std::shared_lock lock(bundled().mutex);
        if (bundled().path) add_folder_ids(*bundled().path, "bundled", ids);
    }
    if (auto user = user_templates_dir()) add_folder_ids(*user, "custom", ids);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<TemplateSummary> list_templates() {
    std::vector<TemplateSummary> out;
    for (const auto& id : list_template_ids()) {
        auto loaded = get_template(id);
        if (!loaded) {
            logging::warn(kModule, "Failed to load template '{}': {}", id, loaded.error());
            continue;
        }
        out.push_back({id, std::move(loaded->name), std::move(loaded->description)});
    }
    return out;
}

std::string template_id_from_name(std::string_view name) {
    std::string lower = utils::to_lower_unicode(name);
    std::string slug;
    bool pending_separator = false;
    int32_t at = 0;
    while (at < int32_t(lower.size())) {
        const int32_t start = at;
        UChar32 c;
        U8_NEXT(lower.data(), at, int32_t(lower.size()), c);
        const bool keep = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                     u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
        if (!keep) {
            pending_separator = true;
            continue;
        }
        if (pending_separator && !slug.empty()) slug += '_';
        pending_separator = false;
        slug.append(lower, size_t(start), size_t(at - start));
    }
    return "custom_" + slug;
}

}  // namespace summary::templates::loader
