#include "github/types.h"

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"

namespace json {

template <>
struct Decoder<github::GitHubLabel> {
    static Result<github::GitHubLabel> decode(const nlohmann::json& value) {
        using github::GitHubLabel;
        static const auto reader = json::RecordReader<GitHubLabel>("GitHubLabel")
                                       .field("name", &GitHubLabel::name)
                                       .field("color", &GitHubLabel::color);
        return reader.read(value);
    }
};

template <>
struct Decoder<github::GitHubRelease> {
    static Result<github::GitHubRelease> decode(const nlohmann::json& value) {
        using github::GitHubRelease;
        static const auto reader = json::RecordReader<GitHubRelease>("GitHubRelease")
                                       .field("id", &GitHubRelease::id)
                                       .field("tag_name", &GitHubRelease::tag_name)
                                       .optional("name", &GitHubRelease::name)
                                       .optional("body", &GitHubRelease::body)
                                       .field("html_url", &GitHubRelease::html_url)
                                       .optional("published_at", &GitHubRelease::published_at);
        return reader.read(value);
    }
};

template <>
struct Decoder<github::GitHubMilestone> {
    static Result<github::GitHubMilestone> decode(const nlohmann::json& value) {
        using github::GitHubMilestone;
        static const auto reader = json::RecordReader<GitHubMilestone>("GitHubMilestone")
                                       .field("id", &GitHubMilestone::id)
                                       .field("title", &GitHubMilestone::title)
                                       .optional("description", &GitHubMilestone::description)
                                       .field("state", &GitHubMilestone::state)
                                       .field("open_issues", &GitHubMilestone::open_issues)
                                       .field("closed_issues", &GitHubMilestone::closed_issues)
                                       .optional("due_on", &GitHubMilestone::due_on)
                                       .field("html_url", &GitHubMilestone::html_url);
        return reader.read(value);
    }
};

template <>
struct Decoder<github::GitHubIssue> {
    static Result<github::GitHubIssue> decode(const nlohmann::json& value) {
        using github::GitHubIssue;
        static const auto reader = json::RecordReader<GitHubIssue>("GitHubIssue")
                                       .field("id", &GitHubIssue::id)
                                       .field("number", &GitHubIssue::number)
                                       .field("title", &GitHubIssue::title)
                                       .optional("body", &GitHubIssue::body)
                                       .field("state", &GitHubIssue::state)
                                       .field("labels", &GitHubIssue::labels)
                                       .field("created_at", &GitHubIssue::created_at)
                                       .field("html_url", &GitHubIssue::html_url);
        return reader.read(value);
    }
};

}  // namespace json

namespace github {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

template <class T>
Result<std::vector<T>> parse_list(const std::string& text) {
    auto parsed = TRY(json::parse_strict(text));
    return json::decode<std::vector<T>>(parsed);
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const GitHubRelease& r) {
    nlohmann::ordered_json out;
    out["id"] = r.id;
    out["tag_name"] = r.tag_name;
    out["name"] = optional_text(r.name);
    out["body"] = optional_text(r.body);
    out["html_url"] = r.html_url;
    out["published_at"] = optional_text(r.published_at);
    return out;
}

nlohmann::ordered_json to_ordered_json(const GitHubMilestone& m) {
    nlohmann::ordered_json out;
    out["id"] = m.id;
    out["title"] = m.title;
    out["description"] = optional_text(m.description);
    out["state"] = m.state;
    out["open_issues"] = m.open_issues;
    out["closed_issues"] = m.closed_issues;
    out["due_on"] = optional_text(m.due_on);
    out["html_url"] = m.html_url;
    return out;
}

nlohmann::ordered_json to_ordered_json(const GitHubLabel& l) {
    nlohmann::ordered_json out;
    out["name"] = l.name;
    out["color"] = l.color;
    return out;
}

nlohmann::ordered_json to_ordered_json(const GitHubIssue& i) {
    nlohmann::ordered_json out;
    out["id"] = i.id;
    out["number"] = i.number;
    out["title"] = i.title;
    out["body"] = optional_text(i.body);
    out["state"] = i.state;
    out["labels"] = nlohmann::ordered_json::array();
    for (const auto& label : i.labels) out["labels"].push_back(to_ordered_json(label));
    out["created_at"] = i.created_at;
    out["html_url"] = i.html_url;
    return out;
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
