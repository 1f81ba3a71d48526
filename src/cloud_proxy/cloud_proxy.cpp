#include "cloud_proxy/cloud_proxy.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "logging/log.h"
#include "net/http_client.h"

namespace cloud_proxy {
namespace {

constexpr std::string_view kModule = "cloud_proxy";
constexpr std::uint64_t kDefaultTimeoutSecs = 120;

// "scheme://host:port" of an http(s) URL with every part normalised by curl; empty otherwise.
std::string origin_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    auto part = [&](CURLUPart which, unsigned flags) {
        char* value = nullptr;
        curl_url_get(parsed.get(), which, &value, flags);
        std::string out = value ? value : "";
        curl_free(value);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    if (scheme != "http" && scheme != "https") return {};
    // Credentials in the address would let "https://backend@elsewhere" style tricks through.
    if (!part(CURLUPART_USER, 0).empty()) return {};
    return scheme + "://" + part(CURLUPART_HOST, 0) + ":" +
           part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool is_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

std::string upper_case(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// One client for every call: its connections are reused.
net::SharedConnections& shared_client() {
    static net::SharedConnections connections;
    return connections;
}

// The client's texts quote addresses; their queries stay out of the log.
std::string redact_queries_in(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        auto query = text.find('?', at);
        if (query == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, query + 1 - at)).append("[redacted]");
        at = text.find_first_of(" )\n", query);
        if (at == std::string_view::npos) break;
    }
    return out;
}

Result<CloudResponse> failed(const std::string& cause) {
    auto message = "Cloud request failed: " + cause;
    logging::error(kModule, "[cloud_request] {}", redact_queries_in(message));
    return error(message);
}

}  // namespace

std::string allowed_origin() {
    const char* value = std::getenv("MURNAVEL_BACKEND_URL");
    return origin_of(value && *value ? value : "https://backend.invalid");
}

std::string redact_query(std::string_view url) {
    auto query = url.find('?');
    if (query == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, query + 1)) + "[redacted]";
}

Result<CloudResponse> cloud_request(const CloudRequest& request) {
    logging::info(kModule, "[cloud_request] {} {}", request.method, redact_query(request.url));
    auto& client = shared_client();
    const auto method = upper_case(request.method);
    if (method != "GET" && method != "PUT" && method != "POST" && method != "PATCH" &&
        method != "DELETE")
        return error("Unsupported HTTP method: " + method);
    const auto allowed = allowed_origin();
    if (allowed.empty() || origin_of(request.url) != allowed) return failed("URL not allowed");
    if (!is_header_value(request.auth_token) || !is_header_value(request.api_key))
        return failed("invalid credential");

    net::HttpRequest http;
    http.url = request.url;
    http.method = method;
    http.body = request.body;
    http.headers = {{"Authorization", "Bearer " + request.auth_token},
                    {"x-api-key", request.api_key},
                    {"Content-Type", "application/json"}};
    const auto seconds = request.timeout_secs.value_or(kDefaultTimeoutSecs);
    http.timeout = std::chrono::seconds(std::min<std::uint64_t>(seconds, 24 * 3600));
    if (seconds == 0) http.timeout = std::chrono::milliseconds(1);  // zero is immediate, not "none"
    http.redirects = net::Redirects::SameOrigin;
    http.connections = &client;
    auto response = net::send(http);
    if (!response && response.error().starts_with(net::kBodyErrorPrefix))
        return error("Failed to read cloud response body: " + response.error());
    if (!response) return failed(response.error());
    logging::info(kModule, "[cloud_request] -> status {}", response->status);
    return CloudResponse{static_cast<std::uint16_t>(response->status), std::move(response->body)};
}

}  // namespace cloud_proxy
