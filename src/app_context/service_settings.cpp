#include "app_context/service_settings.h"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app_context {
namespace {

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool is_loopback(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

struct Parts {
    std::string scheme;
    std::string host;
    std::string port;  // empty when absent
};

// Splits "scheme://host[:port][/path]"; false for anything else (user info, query, fragment,
// spaces and quotes included).
bool split(std::string_view url, Parts& parts) {
    // Refusing spaces, quotes, ';', ',' and control or non-ASCII bytes keeps an accepted value
    // from carrying extra tokens such as " 'unsafe-eval'" or ";script-src *".
    for (char c : url)
        if (c <= ' ' || c == '"' || c == '\'' || c == ';' || c == ',' || c == '\\' || c > '~')
            return false;
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    parts.scheme = std::string(url.substr(0, scheme_end));
    std::string_view rest = url.substr(scheme_end + 3);
    // The authority runs to the first '/'; without one the whole rest is the authority and the
    // path is empty.
    auto authority_end = rest.find('/');
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path =
        authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    // Only the path is checked for '?' and '#'; in the authority they fail the host or port
    // checks.
    if (path.find_first_of("?#") != std::string_view::npos) return false;
    // Bracketed IPv6 is accepted only as the loopback "[::1]"; removing its five characters leaves
    // "" or ":port".
    if (authority == "[::1]" || authority.starts_with("[::1]:")) {
        parts.host = "[::1]";
        authority.remove_prefix(5);
    } else {
        auto colon = authority.find(':');
        parts.host = std::string(authority.substr(0, colon));
        // The ':' is kept on purpose so the port check below can require it.
        authority = colon == std::string_view::npos ? "" : authority.substr(colon);
        if (parts.host.empty() || parts.host.front() == '.' || parts.host.back() == '.' ||
            parts.host.find("..") != std::string::npos ||
            !std::all_of(parts.host.begin(), parts.host.end(), is_host_char))
            return false;
    }
    if (!authority.empty()) {
        // Length 2 to 6 with the leading ':' allows one to five digits, so "99999x" fails on the
        // digit test.
        if (authority.front() != ':' || authority.size() < 2 || authority.size() > 6) return false;
        parts.port = std::string(authority.substr(1));
        if (!std::all_of(parts.port.begin(), parts.port.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    // Any other scheme, and http to a non-loopback host, are refused.
    if (parts.scheme == "https") return true;
    return parts.scheme == "http" && is_loopback(parts.host);
}

}  // namespace

std::string origin_of(const std::string& url) {
    Parts parts;
    if (!split(url, parts)) return {};
    return parts.scheme + "://" + parts.host + (parts.port.empty() ? "" : ":" + parts.port);
}

std::string dsn_origin(const std::string& dsn) {
    auto scheme_end = dsn.find("://");
    if (scheme_end == std::string::npos) return {};
    auto at = dsn.find('@', scheme_end + 3);
    auto slash = dsn.find('/', scheme_end + 3);
    // A '/' before '@' means the '@' lies in the path, not before the host.
    if (at == std::string::npos || at == scheme_end + 3 ||
        (slash != std::string::npos && slash < at))
        return {};
    for (std::size_t i = scheme_end + 3; i < at; ++i) {
        const char c = dsn[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    }
    auto rest = dsn.substr(at + 1);
    if (rest.find('/') == std::string::npos) return {};
    return origin_of(dsn.substr(0, scheme_end + 3) + rest);
}

Result<ServiceSettings> read_service_settings(
    const std::function<const char*(const char*)>& lookup) {
    ServiceSettings settings;
    struct Entry {
        const char* variable;
        std::string ServiceSettings::*field;
        bool address;
    };
    const Entry entries[] = {
        {"MURNAVEL_BACKEND_URL", &ServiceSettings::backend_url, true},
        {"MURNAVEL_ACCOUNT_URL", &ServiceSettings::account_url, true},
        {"MURNAVEL_PROMPT_SERVICE_URL", &ServiceSettings::prompt_service_url, true},
        {"MURNAVEL_CLIENT_API_KEY", &ServiceSettings::client_api_key, false},
        {"MURNAVEL_SYNC_SALT", &ServiceSettings::sync_salt, false},
        {"MURNAVEL_WEBSITE_URL", &ServiceSettings::website_url, true},
        {"MURNAVEL_PRIVACY_URL", &ServiceSettings::privacy_url, true},
        {"MURNAVEL_TERMS_URL", &ServiceSettings::terms_url, true},
        {"MURNAVEL_AI_CLOUD_URL", &ServiceSettings::ai_cloud_url, true},
        {"MURNAVEL_PAGE_TELEMETRY_DSN", &ServiceSettings::page_error_dsn, false},
    };
    for (const auto& entry : entries) {
        const char* value = lookup(entry.variable);
        // Null and empty values both leave the default in place.
        if (!value || !*value) continue;
        std::string text(value);
        // The DSN entry is not marked as an address, so this flag sends it to dsn_origin instead
        // of origin_of.
        const bool dsn = entry.field == &ServiceSettings::page_error_dsn;
        // Entries are checked in table order and the first bad one is returned; settings read
        // before it are discarded with the error.
        if ((entry.address && origin_of(text).empty()) || (dsn && dsn_origin(text).empty())) {
            return error(std::string(entry.variable) +
                         ": not an https address (plain http only to loopback): `" + text + "`");
        }
        settings.*entry.field = std::move(text);
    }
    return settings;
}

std::vector<std::string> connect_origins(const ServiceSettings& settings) {
    std::vector<std::string> origins;
    // Empty when no DSN is set, so nothing is added for it below.
    const std::string dsn = dsn_origin(settings.page_error_dsn);
    for (const auto* url : {&settings.backend_url, &settings.account_url,
                            &settings.prompt_service_url, &settings.ai_cloud_url, &dsn}) {
        // The DSN has already been reduced to an origin, so only the other addresses go through
        // origin_of.
        auto origin = url == &dsn ? dsn : origin_of(*url);
        // Linear search keeps the first position of each origin; two services on the same host and
        // port give one entry.
        if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end())
            origins.push_back(std::move(origin));
    }
    return origins;
}

std::string settings_document(const ServiceSettings& settings) {
    // ordered_json keeps insertion order, so keys appear exactly as listed; fields left unset
    // carry their defaults.
    nlohmann::ordered_json document = {
        {"backendUrl", settings.backend_url},
        {"accountServiceUrl", settings.account_url},
        {"promptServiceUrl", settings.prompt_service_url},
        {"clientApiKey", settings.client_api_key},
        {"syncSalt", settings.sync_salt},
        {"aboutPages",
         {{"website", settings.website_url},
          {"privacy", settings.privacy_url},
          {"terms", settings.terms_url}}},
        {"aiCloudUrl", settings.ai_cloud_url},
        {"pageErrorDsn", settings.page_error_dsn},
    };
    return document.dump();
}

}  // namespace app_context
