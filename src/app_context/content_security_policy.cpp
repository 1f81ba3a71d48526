/*
 * Builds the content security policy from the service settings and renders it as header text.
 * content_security_policy first checks each domain with is_host_name and the object-store endpoint
 * with is_https_origin. It then fills connect-src from fixed sources, the checked settings and the
 * deduplicated connect origins; the other three directives are fixed. header_text walks the map in
 * key order, so directives always come out as connect-src, default-src, img-src, style-src.
 */
#include "app_context/content_security_policy.h"

#include <algorithm>
#include <string_view>

#include "app_context/service_settings.h"

namespace app_context {
namespace {

// Letters, digits, hyphens and dots, with no empty label.
bool is_host_name(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.back() == '.') return false;
    // Seeding with '.' lets one test catch a run of dots: "i..test" fails at its second dot.
    char previous = '.';
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
        if (!ok || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return true;
}

bool is_https_origin(std::string_view origin) {
    constexpr std::string_view kScheme = "https://";
    if (!origin.starts_with(kScheme)) return false;
    std::string_view rest = origin.substr(kScheme.size());
    std::string_view host = rest.substr(0, rest.find(':'));
    if (!is_host_name(host)) return false;
    if (host.size() == rest.size()) return true;
    std::string_view port = rest.substr(host.size() + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

Result<ContentSecurityPolicy> content_security_policy(const ServiceDomains& services) {
    // Every failure names the setting and echoes the raw value between backticks.
    auto invalid = [](std::string_view setting, const std::string& value) {
        return error("content security policy: invalid " + std::string(setting) + " `" + value +
                     "`");
    };
    if (!is_host_name(services.backend_domain))
        return invalid("backend domain", services.backend_domain);
    if (!is_host_name(services.error_ingest_domain))
        return invalid("error-tracking ingest domain", services.error_ingest_domain);
    if (!is_https_origin(services.object_store_endpoint))
        return invalid("object-store endpoint", services.object_store_endpoint);
    // The wildcard sources are built only from names that passed is_host_name, so a value such as
    // "x; script-src *" cannot reach the header.
    std::vector<std::string> connect = {"'self'",
                                        "http://localhost:5167",
                                        "http://localhost:8000",
                                        "http://localhost:8178",
                                        services.object_store_endpoint,
                                        "https://*." + services.backend_domain,
                                        "https://*." + services.error_ingest_domain,
                                        "wss://*." + services.backend_domain};
    for (const auto& origin : services.connect_origins) {
        // An origin must equal origin_of of itself, so anything beyond a bare origin is refused.
        // An origin already in the list is not added a second time.
        if (origin_of(origin) != origin) return invalid("connect origin", origin);
        if (std::find(connect.begin(), connect.end(), origin) == connect.end())
            connect.push_back(origin);
    }
    return ContentSecurityPolicy{
        {"connect-src", std::move(connect)},
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "asset:", "https://asset.localhost", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
    };
}

std::string header_text(const ContentSecurityPolicy& policy) {
    std::string text;
    for (const auto& [directive, sources] : policy) {
        if (!text.empty()) text += "; ";
        text += directive;
        // Each source is preceded by one space; a directive with no sources prints alone.
        for (const auto& source : sources) text += " " + source;
    }
    return text;
}

}  // namespace app_context
