#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// Records of the dashboard feed, in the shape of the GitHub REST API, and its one error type.
// Plain values. Thread-safety: any thread.
namespace github {

struct GitHubRelease {
    int64_t id = 0;
    std::string tag_name;
    std::optional<std::string> name;
    std::optional<std::string> body;
    std::string html_url;
    std::optional<std::string> published_at;
};

struct GitHubMilestone {
    int64_t id = 0;
    std::string title;
    std::optional<std::string> description;
    std::string state;
    int64_t open_issues = 0;
    int64_t closed_issues = 0;
    std::optional<std::string> due_on;
    std::string html_url;
};

struct GitHubLabel {
    std::string name;
    std::string color;
};

struct GitHubIssue {
    int64_t id = 0;
    int64_t number = 0;
    std::string title;
    std::optional<std::string> body;
    std::string state;
    std::vector<GitHubLabel> labels;
    std::string created_at;
    std::string html_url;
};

// Every record's keys in table order; an absent optional is null.
nlohmann::ordered_json to_ordered_json(const GitHubRelease& release);
nlohmann::ordered_json to_ordered_json(const GitHubMilestone& milestone);
nlohmann::ordered_json to_ordered_json(const GitHubLabel& label);
nlohmann::ordered_json to_ordered_json(const GitHubIssue& issue);

struct GitHubError {
    std::string code;
    std::string message;

    static GitHubError proxy_not_configured();
    // "Failed to reach dashboard service: {detail}"
    static GitHubError network_error(const std::string& detail);

    // {"code":...,"message":...} as compact JSON; the plain message should writing fail.
    std::string to_text() const;
};

template <class T>
using GitHubResult = std::expected<T, GitHubError>;

// A JSON array of records, parsed strictly (a key given twice fails); only white space may
// follow it. Errors: the parser's text.
[[nodiscard]] Result<std::vector<GitHubRelease>> parse_releases(const std::string& text);
[[nodiscard]] Result<std::vector<GitHubMilestone>> parse_milestones(const std::string& text);
[[nodiscard]] Result<std::vector<GitHubIssue>> parse_issues(const std::string& text);

}  // namespace github
