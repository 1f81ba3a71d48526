#include "github/api.h"

#include <chrono>
#include <cstdlib>

#include <fmt/core.h>

namespace github::api {
namespace {

template <class T, class Parse>
GitHubResult<std::vector<T>> fetch(const std::string& path, Parse parse) {
    auto base = get_proxy_base_url();
    if (!base) return std::unexpected(base.error());
    auto request = build_client(*base + path);
    auto sent = net::get(request);
    if (!sent) return std::unexpected(GitHubError::network_error(sent.error()));
    auto checked = check_response(std::move(*sent));
    if (!checked) return std::unexpected(checked.error());
    auto parsed = parse(checked->body);
    if (!parsed) {
        return std::unexpected(GitHubError::network_error(
            fmt::format("Failed to parse response: {}", parsed.error())));
    }
    return std::move(*parsed);
}

}  // namespace

GitHubResult<std::string> get_proxy_base_url() {
    const char* value = std::getenv("MURNAVEL_PROXY_URL");
    if (!value) return std::string(kDefaultProxyBaseUrl);
    std::string base = value;
    if (base.empty()) return std::unexpected(GitHubError::proxy_not_configured());
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

net::HttpRequest build_client(std::string url) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.user_agent = "Murnavel-Desktop";
    request.timeout = std::chrono::seconds(10);
    request.headers = {{"Accept", "application/json"}};
    return request;
}

GitHubResult<net::HttpResponse> check_response(net::HttpResponse response) {
    if (response.status >= 200 && response.status <= 299) return response;
    return std::unexpected(GitHubError::network_error(
        fmt::format("HTTP {}: {}", net::status_line(response.status), response.body)));
}

GitHubResult<std::vector<GitHubRelease>> fetch_releases(uint8_t per_page) {
    return fetch<GitHubRelease>(fmt::format("/github/releases?per_page={}", per_page),
                                parse_releases);
}

GitHubResult<std::vector<GitHubMilestone>> fetch_milestones() {
    return fetch<GitHubMilestone>("/github/milestones", parse_milestones);
}

GitHubResult<std::vector<GitHubIssue>> fetch_issues(const std::string& state,
                                                    const std::optional<std::string>& label) {
    std::string path = fmt::format("/github/issues?state={}&per_page=30", state);
    if (label) path += fmt::format("&labels={}", *label);
    return fetch<GitHubIssue>(path, parse_issues);
}

}  // namespace github::api
