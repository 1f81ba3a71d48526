#include "github/types.h"

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"

namespace github {
namespace {

// The feed's records, for reading the service's answers and writing the commands' results.
const json::RecordReader<GitHubLabel>& label_form() {
    static const auto form = json::RecordReader<GitHubLabel>("GitHubLabel")
                                 .field("name", &GitHubLabel::name)
                                 .field("color", &GitHubLabel::color);
    return form;
}

}  // namespace
}  // namespace github

// A label inside an issue is written by its own form.
template <>
struct json::Encoder<github::GitHubLabel> {
    static nlohmann::ordered_json encode(const github::GitHubLabel& label) {
        return github::label_form().write(label);
    }
};

namespace github {
namespace {

const json::RecordReader<GitHubRelease>& release_form() {
    static const auto form = json::RecordReader<GitHubRelease>("GitHubRelease")
                                 .field("id", &GitHubRelease::id)
                                 .field("tag_name", &GitHubRelease::tag_name)
                                 .optional("name", &GitHubRelease::name)
                                 .optional("body", &GitHubRelease::body)
                                 .field("html_url", &GitHubRelease::html_url)
                                 .optional("published_at", &GitHubRelease::published_at);
    return form;
}

const json::RecordReader<GitHubMilestone>& milestone_form() {
    static const auto form = json::RecordReader<GitHubMilestone>("GitHubMilestone")
                                 .field("id", &GitHubMilestone::id)
                                 .field("title", &GitHubMilestone::title)
                                 .optional("description", &GitHubMilestone::description)
                                 .field("state", &GitHubMilestone::state)
                                 .field("open_issues", &GitHubMilestone::open_issues)
                                 .field("closed_issues", &GitHubMilestone::closed_issues)
                                 .optional("due_on", &GitHubMilestone::due_on)
                                 .field("html_url", &GitHubMilestone::html_url);
    return form;
}

const json::RecordReader<GitHubIssue>& issue_form() {
    static const auto form = json::RecordReader<GitHubIssue>("GitHubIssue")
                                 .field("id", &GitHubIssue::id)
                                 .field("number", &GitHubIssue::number)
                                 .field("title", &GitHubIssue::title)
                                 .optional("body", &GitHubIssue::body)
                                 .field("state", &GitHubIssue::state)
                                 .field("labels", &GitHubIssue::labels)
                                 .field("created_at", &GitHubIssue::created_at)
                                 .field("html_url", &GitHubIssue::html_url);
    return form;
}

}  // namespace
}  // namespace github

namespace json {

template <>
struct Decoder<github::GitHubLabel> {
    static Result<github::GitHubLabel> decode(const nlohmann::json& value) {
        return github::label_form().read(value);
    }
};
template <>
struct Decoder<github::GitHubRelease> {
    static Result<github::GitHubRelease> decode(const nlohmann::json& value) {
        return github::release_form().read(value);
    }
};
template <>
struct Decoder<github::GitHubMilestone> {
    static Result<github::GitHubMilestone> decode(const nlohmann::json& value) {
        return github::milestone_form().read(value);
    }
};
template <>
struct Decoder<github::GitHubIssue> {
    static Result<github::GitHubIssue> decode(const nlohmann::json& value) {
        return github::issue_form().read(value);
    }
};

}  // namespace json

namespace github {
namespace {

template <class T>
Result<std::vector<T>> parse_list(const std::string& text) {
    auto parsed = TRY(json::parse_strict(text));
    return json::decode<std::vector<T>>(parsed);
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const GitHubRelease& release) {
    return release_form().write(release);
}

nlohmann::ordered_json to_ordered_json(const GitHubMilestone& milestone) {
    return milestone_form().write(milestone);
}

nlohmann::ordered_json to_ordered_json(const GitHubLabel& label) {
    return label_form().write(label);
}

nlohmann::ordered_json to_ordered_json(const GitHubIssue& issue) {
    return issue_form().write(issue);
}

GitHubError GitHubError::proxy_not_configured() {
    return {"PROXY_NOT_CONFIGURED", "Dashboard proxy is not configured."};
}

GitHubError GitHubError::network_error(const std::string& detail) {
    return {"NETWORK_ERROR", "Failed to reach dashboard service: " + detail};
}

std::string GitHubError::to_text() const {
    nlohmann::ordered_json out;
    out["code"] = code;
    out["message"] = message;
    try {
        return out.dump();
    } catch (const nlohmann::json::exception&) {
        return message;
    }
}

Result<std::vector<GitHubRelease>> parse_releases(const std::string& text) {
    return parse_list<GitHubRelease>(text);
}
Result<std::vector<GitHubMilestone>> parse_milestones(const std::string& text) {
    return parse_list<GitHubMilestone>(text);
}
Result<std::vector<GitHubIssue>> parse_issues(const std::string& text) {
    return parse_list<GitHubIssue>(text);
}

}  // namespace github
