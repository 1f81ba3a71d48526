#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "github/types.h"
#include "net/http_client.h"

// The dashboard feed's requests to the backend proxy. Blocking: run them on the blocking
// pool. Nothing is cached; the base address is read from MURNAVEL_PROXY_URL at every fetch.
// Thread-safety: any thread.
namespace github::api {

// The proxy base used when MURNAVEL_PROXY_URL is not set; a setting of the build.
inline constexpr std::string_view kDefaultProxyBaseUrl = "https://api.murnavel.app/dashboard";

// MURNAVEL_PROXY_URL without its trailing slashes; the default when unset; an error when
// set to the empty text.
[[nodiscard]] GitHubResult<std::string> get_proxy_base_url();
// The request settings every fetch uses: user agent and 10-second time-out.
net::HttpRequest build_client(std::string url);
// A 2xx response passes; any other fails with "HTTP {status}: {body}".
[[nodiscard]] GitHubResult<net::HttpResponse> check_response(net::HttpResponse response);

[[nodiscard]] GitHubResult<std::vector<GitHubRelease>> fetch_releases(uint8_t per_page);
[[nodiscard]] GitHubResult<std::vector<GitHubMilestone>> fetch_milestones();
// The state and label are inserted as given.
[[nodiscard]] GitHubResult<std::vector<GitHubIssue>> fetch_issues(
    const std::string& state, const std::optional<std::string>& label);

}  // namespace github::api
