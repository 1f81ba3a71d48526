#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// Links of the application's URL scheme: which launch arguments are links, how they are
// logged, and the desktop entry that makes the desktop open them with this executable.
namespace shell {

// The arguments that are links of `scheme` ("murnavel:..."; the scheme compared without case).
std::vector<std::string> deep_links(const std::vector<std::string>& args, std::string_view scheme);

// The link with its query and fragment replaced by "[redacted]": they can carry sign-in codes.
std::string redact_link(std::string_view link);
// The same for each link of a JSON list text; a text that is no list of strings is redacted
// whole after its scheme.
std::string redact_link_list(std::string_view json_list);

struct SchemeHandler {
    std::string scheme;        // "murnavel"
    std::string identifier;    // the desktop entry's name, "app.murnavel.desktop"
    std::string product_name;  // "Murnavel"
    std::filesystem::path executable;
    std::filesystem::path applications_folder;  // $XDG_DATA_HOME/applications
};

// Writes "<identifier>-handler.desktop" with the x-scheme-handler MIME type and makes it the
// default handler of the scheme in the user's mimeapps.list (an existing default of another
// type is kept). Errors: "install <scheme> handler: <cause>".
[[nodiscard]] Result<std::filesystem::path> install_scheme_handler(
    const SchemeHandler& handler, const std::filesystem::path& mimeapps);

}  // namespace shell
