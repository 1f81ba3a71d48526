#include "github/github_commands.h"

#include "github/api.h"
#include "ipc/command_table.h"

namespace github {
namespace {

template <class T>
Result<nlohmann::ordered_json> answer(const GitHubResult<std::vector<T>>& list) {
    if (!list) return error(list.error().to_text());
    auto out = nlohmann::ordered_json::array();
    for (const auto& record : *list) out.push_back(to_ordered_json(record));
    return out;
}

GitHubResult<std::vector<GitHubIssue>> known_issues() {
    auto open = api::fetch_issues("open", "known-issue");
    if (!open) return open;
    auto closed = api::fetch_issues("closed", "known-issue");
    if (!closed) return closed;
    open->insert(open->end(), std::make_move_iterator(closed->begin()),
                 std::make_move_iterator(closed->end()));
    return open;
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    table.add_async(
        "github_get_releases", {}, []() -> runtime::Task<Result<nlohmann::ordered_json>> {
            auto list = co_await runtime::spawn_blocking([] { return api::fetch_releases(5); });
            co_return answer(list);
        });
    table.add_async(
        "github_get_milestones", {}, []() -> runtime::Task<Result<nlohmann::ordered_json>> {
            auto list = co_await runtime::spawn_blocking([] { return api::fetch_milestones(); });
            co_return answer(list);
        });
    table.add_async("github_get_known_issues", {},
                    []() -> runtime::Task<Result<nlohmann::ordered_json>> {
                        auto list = co_await runtime::spawn_blocking([] { return known_issues(); });
                        co_return answer(list);
                    });
}

}  // namespace github
