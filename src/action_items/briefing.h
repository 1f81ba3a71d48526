#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/models/action_item.h"
#include "database/pool.h"
#include "ipc/app_handle.h"
#include "result.h"
#include "runtime/task.h"
#include "summary/model_call.h"

namespace platform {
class CredentialStore;
}
namespace action_items {
class Clock;
}

// The daily briefing: its records and JSON forms, the choice of items shown to the model, the
// prompt, the model call with its plain-text fallback and translation, the start-up briefing
// kept in the notification history, and the plain-text morning summary.
// Thread-safety: any task; nothing is shared between calls.
namespace action_items::briefing {

struct GamePlanItem {
    std::string id;
    std::string summary;
    std::string reason;
    bool operator==(const GamePlanItem&) const = default;
};

struct GamePlanAnalysis {
    std::vector<GamePlanItem> do_now;
    std::vector<GamePlanItem> schedule;
    std::vector<GamePlanItem> delegate;
    std::vector<GamePlanItem> defer;
    bool operator==(const GamePlanAnalysis&) const = default;
};

struct ThemeClusterItem {
    std::string id;
    std::string summary;
    bool operator==(const ThemeClusterItem&) const = default;
};

struct ThemeCluster {
    std::string theme;
    std::string narrative;
    std::vector<ThemeClusterItem> items;
    bool operator==(const ThemeCluster&) const = default;
};

struct ThemesAnalysis {
    std::vector<ThemeCluster> clusters;
    bool operator==(const ThemesAnalysis&) const = default;
};

using BriefingAnalysis = std::variant<GamePlanAnalysis, ThemesAnalysis>;

struct BriefingSections {
    std::vector<std::string> overdue_ids;
    std::vector<std::string> due_today_ids;
    std::vector<std::string> stale_ids;
    std::vector<std::string> top_priority_ids;  // always written empty
};

struct DailyBriefing {
    std::string mode;  // "game_plan" or "themes"
    std::string greeting;
    BriefingSections sections;
    std::optional<BriefingAnalysis> analysis;
    std::string generated_at;  // RFC 3339 UTC, "+00:00"
};

// The model's replies, snake_case keys.
struct RawGamePlanResponse {
    std::string greeting;
    std::vector<GamePlanItem> do_now;
    std::vector<GamePlanItem> schedule;
    std::vector<GamePlanItem> delegate;
    std::vector<GamePlanItem> defer;
};

struct RawThemesResponse {
    std::string greeting;
    std::vector<ThemeCluster> clusters;
};

// Compact JSON: mode, greeting, sections, analysis (null when absent, else "type" first),
// generatedAt; non-ASCII text as UTF-8.
std::string to_json_text(const DailyBriefing& briefing);
nlohmann::ordered_json to_json(const DailyBriefing& briefing);

// The analysis records into a value tree and back (no "type" key).
nlohmann::json to_value(const GamePlanAnalysis& analysis);
nlohmann::json to_value(const ThemesAnalysis& analysis);
[[nodiscard]] Result<GamePlanAnalysis> game_plan_from_value(const nlohmann::json& value);
[[nodiscard]] Result<ThemesAnalysis> themes_from_value(const nlohmann::json& value);

// The whole text as one reply object; errors are the JSON reader's messages.
[[nodiscard]] Result<RawGamePlanResponse> read_game_plan_reply(std::string_view text);
[[nodiscard]] Result<RawThemesResponse> read_themes_reply(std::string_view text);

// "YYYY-MM-DD": four, two and two digits naming a day that exists.
bool is_calendar_date(std::string_view text);

struct ItemClasses {
    std::vector<std::string> overdue;
    std::vector<std::string> due_today;
    std::vector<std::string> no_due_date;
    std::vector<std::string> stale;
};

using Items = std::vector<database::models::ActionItemModel>;

// Sorts the open items by their dates; `stale_cutoff` is the local date seven days ago.
ItemClasses classify(const Items& items, std::string_view today, std::string_view stale_cutoff);
// Deadlines, then undated items by priority, then stale ones, then fill by priority.
std::vector<std::string> select_top_items(const Items& items, const ItemClasses& classes,
                                          std::size_t limit);
// The user prompt; `titles` answers the meeting title of an item's meeting id, empty when no
// meeting has it. Errors: "Failed to get meeting title: {}".
using TitleLookup =
    std::function<Result<std::optional<std::string>>(const std::optional<std::string>&)>;
[[nodiscard]] Result<std::string> build_categorized_prompt(const Items& items,
                                                           const std::vector<std::string>& chosen,
                                                           const ItemClasses& classes,
                                                           const TitleLookup& titles);
// The title lookup over the meetings table.
TitleLookup meeting_titles(const database::Pool& pool);

// The text inside a surrounding code fence (only a lower-case "json" tag is recognised).
std::string strip_code_fences(std::string_view text);
struct ParsedReply {
    std::string greeting;
    BriefingAnalysis analysis;
};
// Errors: "JSON parse error: {}", "Empty greeting", "No valid clusters after ID validation".
[[nodiscard]] Result<ParsedReply> parse_mode_response(std::string_view mode, std::string_view reply,
                                                      const std::set<std::string>& valid_ids);
[[nodiscard]] Result<ParsedReply> parse_game_plan_response(std::string_view reply,
                                                           const std::set<std::string>& valid_ids);

// What one briefing needs besides the database.
struct Context {
    database::Pool pool;
    std::shared_ptr<action_items::Clock> clock;
    summary::ModelClient client;
    std::shared_ptr<platform::CredentialStore> keys;
};
Context context_of(const ipc::AppHandle& app, database::Pool pool);

// The reply, empty when no model is configured (no settings row, or a cloud provider without
// a key). Errors: "Failed to read model config: {}", the provider error, "Failed to get API
// key: {}", the model call's text.
runtime::Task<Result<std::optional<std::string>>> call_llm(const Context& context,
                                                           std::string system_prompt,
                                                           std::string user_prompt);

// A briefing, none (no open items, mode "stale", no usable model), or an error.
runtime::Task<Result<std::optional<DailyBriefing>>> generate_structured_briefing(
    const Context& context, std::string mode);

// The plain-text morning summary; empty when there are no open items or no model.
runtime::Task<Result<std::optional<std::string>>> generate_briefing_text(const Context& context);

// Once per launch after 5 s, at most once in 20 hours: the briefing kept in the notification
// history and sent to the interface.
runtime::Task<void> check_and_trigger_briefing(ipc::AppHandle app, database::Pool pool);
runtime::Task<void> store_briefing_notification(ipc::AppHandle app, database::Pool pool,
                                                const DailyBriefing& briefing);

}  // namespace action_items::briefing
