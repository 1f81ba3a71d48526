#include "shell/deep_link.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

bool starts_with_scheme(std::string_view text, std::string_view scheme) {
    if (text.size() <= scheme.size() + 1 || text[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Desktop entry Exec values quote arguments; the path may hold blanks.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

Result<void> write_file(const std::filesystem::path& path, const std::string& content) {
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << content;
        if (!out) return error("write " + path.string());
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return error("write " + path.string() + ": " + ec.message());
    return {};
}

// Sets `key=value` in `section` of an ini text, keeping everything else.
std::string set_ini_value(const std::string& text, std::string_view section, const std::string& key,
                          const std::string& value) {
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    bool in_section = false, found_section = false, written = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            if (in_section && !written) {
                out << key << '=' << value << '\n';
                written = true;
            }
            in_section = line == "[" + std::string(section) + "]";
            found_section = found_section || in_section;
        } else if (in_section && line.rfind(key + "=", 0) == 0) {
            out << key << '=' << value << '\n';
            written = true;
            continue;
        }
        out << line << '\n';
    }
    if (!found_section) out << '[' << section << "]\n";
    if (!written) out << key << '=' << value << '\n';
    return out.str();
}

}  // namespace

std::vector<std::string> deep_links(const std::vector<std::string>& args, std::string_view scheme) {
    std::vector<std::string> links;
    for (const auto& arg : args) {
        if (starts_with_scheme(arg, scheme)) links.push_back(arg);
    }
    return links;
}

std::string redact_link(std::string_view link) {
    const auto cut = link.find_first_of("?#");
    if (cut == std::string_view::npos) return std::string(link);
    std::string out(link.substr(0, cut));
    const auto fragment = link.find('#');
    if (link[cut] == '?') out += "?[redacted]";
    if (fragment != std::string_view::npos) out += "#[redacted]";
    return out;
}

std::string redact_link_list(std::string_view json_list) {
    auto parsed = nlohmann::json::parse(json_list, nullptr, false);
    if (parsed.is_array() &&
        std::all_of(parsed.begin(), parsed.end(), [](const auto& v) { return v.is_string(); })) {
        for (auto& link : parsed) link = redact_link(link.template get<std::string>());
        return parsed.dump();
    }
    const auto colon = json_list.find(':');
    return std::string(json_list.substr(0, colon == std::string_view::npos ? 0 : colon + 1)) +
           "[redacted]";
}

Result<std::filesystem::path> install_scheme_handler(const SchemeHandler& handler,
                                                     const std::filesystem::path& mimeapps) {
    const std::string step = "install " + handler.scheme + " handler: ";
    std::error_code ec;
    std::filesystem::create_directories(handler.applications_folder, ec);
    if (ec) return error(step + ec.message());
    const std::string name = handler.identifier + "-handler.desktop";
    const auto entry = handler.applications_folder / name;
    const std::string mime = "x-scheme-handler/" + handler.scheme;
    std::string content = "[Desktop Entry]\nType=Application\nName=" + handler.product_name +
                          "\nExec=" + quoted(handler.executable.string()) +
                          " %u\nTerminal=false\n" + "NoDisplay=true\nMimeType=" + mime + ";\n";
    if (auto written = write_file(entry, content); !written) return error(step + written.error());

    std::string existing;
    if (std::ifstream in(mimeapps); in) {
        std::ostringstream buffer;
        buffer << in.rdbuf();
        existing = buffer.str();
    }
    std::filesystem::create_directories(mimeapps.parent_path(), ec);
    auto updated = set_ini_value(existing, "Default Applications", mime, name);
    if (updated != existing) {
        if (auto written = write_file(mimeapps, updated); !written)
            return error(step + written.error());
    }
    return entry;
}

}  // namespace shell
