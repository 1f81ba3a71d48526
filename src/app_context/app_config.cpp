/*
 * Splits an absolute URL text into scheme, host, optional port and path. The helpers in the
 * anonymous namespace do the checks and return only a bare cause. Url::parse then wraps any such
 * cause with the whole input text, so every failure reaches callers in one error form.
 */
#include "app_context/app_config.h"

#include <charconv>

namespace app_context {
namespace {

bool is_scheme(std::string_view text) {
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

Result<Url> parse_url(std::string_view text) {
    auto separator = text.find("://");
    if (separator == std::string_view::npos) return error("missing \"://\"");
    Url url;
    if (!is_scheme(text.substr(0, separator))) return error("invalid scheme");
    url.scheme = std::string(text.substr(0, separator));
    std::string_view rest = text.substr(separator + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    url.path = std::string(rest.substr(authority.size()));
    // rfind takes the last colon, so with no colon the host is the whole authority and no port is
    // set. "host:" reaches the port check with an empty port and fails.
    std::string_view host = authority.substr(0, authority.rfind(':'));
    if (host.size() < authority.size()) {
        std::string_view port = authority.substr(host.size() + 1);
        std::uint16_t value = 0;
        // Parsing into uint16_t makes values above 65535 fail with an out-of-range code. Trailing
        // characters such as "80x" leave end short of the port's end and are rejected too.
        auto [end, code] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || code != std::errc() || end != port.data() + port.size())
            return error("invalid port");
        url.port = value;
    }
    if (host.empty()) return error("empty host");
    for (char c : host)
        if (c == ' ' || c == '@' || c == '\\') return error("invalid host");
    url.host = std::string(host);
    return url;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return error("invalid url `" + std::string(text) + "`: " + url.error());
    return url;
}

}  // namespace app_context
