#include "action_items/briefing.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "action_items/clock.h"
#include "action_items/service.h"
#include "database/dates.h"
#include "database/manager.h"
#include "database/repositories/action_item.h"
#include "database/repositories/setting.h"
#include "database/repositories/user_preferences.h"
#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "notifications/notification_repository.h"
#include "platform/app_credentials.h"
#include "preferences/language_preference.h"
#include "prompts/prompt_cache.h"
#include "runtime/runtime.h"
#include "translation/checks.h"
#include "translation/layer.h"
#include "utils/text.h"
#include "utils/uuid.h"

namespace action_items::briefing {
namespace {

// The reply's item records: their own presence rules, separate from the finished records'.
struct RawGamePlanItem {
    std::string id;
    std::string summary;
    std::string reason;
};
struct RawThemeClusterItem {
    std::string id;
    std::string summary;
};
struct RawThemeCluster {
    std::string theme;
    std::string narrative;
    std::vector<RawThemeClusterItem> items;
};

}  // namespace
}  // namespace action_items::briefing

namespace json {
namespace ab = action_items::briefing;

template <>
struct Decoder<ab::RawGamePlanItem> {
    static Result<ab::RawGamePlanItem> decode(const nlohmann::json& value) {
        static const auto reader = RecordReader<ab::RawGamePlanItem>("RawGamePlanItem")
                                       .field("id", &ab::RawGamePlanItem::id)
                                       .with_default("summary", &ab::RawGamePlanItem::summary, "")
                                       .with_default("reason", &ab::RawGamePlanItem::reason, "");
        return reader.read(value);
    }
};
template <>
struct Decoder<ab::RawThemeClusterItem> {
    static Result<ab::RawThemeClusterItem> decode(const nlohmann::json& value) {
        static const auto reader =
            RecordReader<ab::RawThemeClusterItem>("RawThemeClusterItem")
                .field("id", &ab::RawThemeClusterItem::id)
                .with_default("summary", &ab::RawThemeClusterItem::summary, "");
        return reader.read(value);
    }
};
template <>
struct Decoder<ab::RawThemeCluster> {
    static Result<ab::RawThemeCluster> decode(const nlohmann::json& value) {
        static const auto reader =
            RecordReader<ab::RawThemeCluster>("RawThemeCluster")
                .with_default("theme", &ab::RawThemeCluster::theme, "")
                .with_default("narrative", &ab::RawThemeCluster::narrative, "")
                .with_default("items", &ab::RawThemeCluster::items,
                              std::vector<ab::RawThemeClusterItem>{});
        return reader.read(value);
    }
};
template <>
struct Decoder<ab::GamePlanItem> {
    static Result<ab::GamePlanItem> decode(const nlohmann::json& value) {
        static const auto reader = RecordReader<ab::GamePlanItem>("GamePlanItem")
                                       .field("id", &ab::GamePlanItem::id)
                                       .with_default("summary", &ab::GamePlanItem::summary, "")
                                       .field("reason", &ab::GamePlanItem::reason);
        return reader.read(value);
    }
};
template <>
struct Decoder<ab::ThemeClusterItem> {
    static Result<ab::ThemeClusterItem> decode(const nlohmann::json& value) {
        static const auto reader = RecordReader<ab::ThemeClusterItem>("ThemeClusterItem")
                                       .field("id", &ab::ThemeClusterItem::id)
                                       .with_default("summary", &ab::ThemeClusterItem::summary, "");
        return reader.read(value);
    }
};
template <>
struct Decoder<ab::ThemeCluster> {
    static Result<ab::ThemeCluster> decode(const nlohmann::json& value) {
        static const auto reader = RecordReader<ab::ThemeCluster>("ThemeCluster")
                                       .field("theme", &ab::ThemeCluster::theme)
                                       .field("narrative", &ab::ThemeCluster::narrative)
                                       .field("items", &ab::ThemeCluster::items);
        return reader.read(value);
    }
};

}  // namespace json

namespace action_items::briefing {
namespace {

constexpr std::string_view kModule = "action_items::briefing";
constexpr std::size_t kTopLimit = 20;

namespace repo = database::repositories;
using Json = nlohmann::ordered_json;
using summary::llm_client::LLMProvider;

struct RawGamePlan {
    std::string greeting;
    std::vector<RawGamePlanItem> do_now;
    std::vector<RawGamePlanItem> schedule;
    std::vector<RawGamePlanItem> delegate;
    std::vector<RawGamePlanItem> defer;
};
struct RawThemes {
    std::string greeting;
    std::vector<RawThemeCluster> clusters;
};

Result<RawGamePlan> read_raw_game_plan(std::string_view text) {
    static const auto reader =
        json::RecordReader<RawGamePlan>("RawGamePlanResponse")
            .field("greeting", &RawGamePlan::greeting)
            .with_default("do_now", &RawGamePlan::do_now, std::vector<RawGamePlanItem>{})
            .with_default("schedule", &RawGamePlan::schedule, std::vector<RawGamePlanItem>{})
            .with_default("delegate", &RawGamePlan::delegate, std::vector<RawGamePlanItem>{})
            .with_default("defer", &RawGamePlan::defer, std::vector<RawGamePlanItem>{});
    auto value = TRY(json::parse_strict(text));
    if (!value.is_object()) return error("invalid type: expected struct RawGamePlanResponse");
    return reader.read(value);
}

Result<RawThemes> read_raw_themes(std::string_view text) {
    static const auto reader = json::RecordReader<RawThemes>("RawThemesResponse")
                                   .field("greeting", &RawThemes::greeting)
                                   .field("clusters", &RawThemes::clusters);
    auto value = TRY(json::parse_strict(text));
    if (!value.is_object()) return error("invalid type: expected struct RawThemesResponse");
    return reader.read(value);
}

GamePlanItem finished(const RawGamePlanItem& raw) {
    return {raw.id, raw.summary, raw.reason};
}

Json ids_json(const std::vector<std::string>& ids) {
    Json out = Json::array();
    for (const auto& id : ids) out.push_back(id);
    return out;
}

template <class J>
J game_plan_items(const std::vector<GamePlanItem>& items) {
    J out = J::array();
    for (const auto& item : items) {
        J one = J::object();
        one["id"] = item.id;
        one["summary"] = item.summary;
        one["reason"] = item.reason;
        out.push_back(std::move(one));
    }
    return out;
}

template <class J>
void write_game_plan(J& out, const GamePlanAnalysis& analysis) {
    out["doNow"] = game_plan_items<J>(analysis.do_now);
    out["schedule"] = game_plan_items<J>(analysis.schedule);
    out["delegate"] = game_plan_items<J>(analysis.delegate);
    out["defer"] = game_plan_items<J>(analysis.defer);
}

template <class J>
void write_themes(J& out, const ThemesAnalysis& analysis) {
    J clusters = J::array();
    for (const auto& cluster : analysis.clusters) {
        J one = J::object();
        one["theme"] = cluster.theme;
        one["narrative"] = cluster.narrative;
        J items = J::array();
        for (const auto& item : cluster.items) {
            J entry = J::object();
            entry["id"] = item.id;
            entry["summary"] = item.summary;
            items.push_back(std::move(entry));
        }
        one["items"] = std::move(items);
        clusters.push_back(std::move(one));
    }
    out["clusters"] = std::move(clusters);
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const database::models::ActionItemModel* find_item(const Items& items, const std::string& id) {
    for (const auto& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The model, key and provider of the summary-model settings; none on any failure.
runtime::Task<std::optional<summary::ModelSettings>> load_translation_args(const Context& context) {
    auto load = [&context]() -> std::optional<summary::ModelSettings> {
        auto row = repo::SettingsRepository::get_model_config(context.pool, *context.keys);
        if (!row || !*row) return std::nullopt;
        auto provider = summary::llm_client::provider_from_str((*row)->provider);
        if (!provider) return std::nullopt;
        summary::ModelSettings settings{*provider, (*row)->model, {}};
        if (*provider != LLMProvider::TessaluneLLM) {
            auto key = repo::SettingsRepository::get_api_key(context.pool, *context.keys,
                                                             (*row)->provider);
            if (!key || !*key) return std::nullopt;
            settings.api_key = **key;
        }
        return settings;
    };
    co_return co_await runtime::spawn_blocking(std::move(load));
}

// The target language when the briefing is to be translated.
runtime::Task<std::optional<std::string>> translation_target(const Context& context) {
    std::string target = preferences::get_language_preference_internal();
    if (target.empty()) target = "en";
    auto check = [&context] { return repo::translation_layer::get_enabled(context.pool); };
    const bool enabled = co_await runtime::spawn_blocking(std::move(check));
    if (!enabled || translation::languages_match(target, "en")) co_return std::nullopt;
    co_return target;
}

runtime::Task<std::pair<std::string, BriefingAnalysis>> translate_briefing_if_enabled(
    const Context& context, std::string greeting, BriefingAnalysis analysis) {
    auto target = co_await translation_target(context);
    if (!target) co_return std::pair{std::move(greeting), std::move(analysis)};
    auto args = co_await load_translation_args(context);
    if (!args) co_return std::pair{std::move(greeting), std::move(analysis)};
    const auto client = context.client;
    logging::info(kModule, "[Translation] briefing walk engaged, target_lang={}", *target);
    auto translated = co_await translation::translate_chat_to(client, *args, greeting, *target);
    if (translated) {
        greeting = std::move(*translated);
    } else {
        logging::warn(kModule, "[Translation] briefing greeting failed: {} — keeping original",
                      translated.error());
    }
    if (auto* plan = std::get_if<GamePlanAnalysis>(&analysis)) {
        std::vector<std::string> paths;
        for (const char* bucket : {"doNow", "schedule", "delegate", "defer"}) {
            paths.push_back(std::string(bucket) + "[].summary");
            paths.push_back(std::string(bucket) + "[].reason");
        }
        auto walked = co_await translation::translate_json_values(client, *args, to_value(*plan),
                                                                  std::move(paths), *target);
        if (auto read = game_plan_from_value(walked)) *plan = std::move(*read);
    } else if (auto* themes = std::get_if<ThemesAnalysis>(&analysis)) {
        std::vector<std::string> paths{"clusters[].theme", "clusters[].narrative",
                                       "clusters[].items[].summary"};
        auto walked = co_await translation::translate_json_values(client, *args, to_value(*themes),
                                                                  std::move(paths), *target);
        if (auto read = themes_from_value(walked)) *themes = std::move(*read);
    }
    co_return std::pair{std::move(greeting), std::move(analysis)};
}

runtime::Task<std::string> translate_legacy_text_if_enabled(const Context& context,
                                                            std::string text) {
    auto target = co_await translation_target(context);
    if (!target) co_return text;
    auto args = co_await load_translation_args(context);
    if (!args) co_return text;
    logging::info(kModule, "[Translation] briefing legacy text walk engaged, target_lang={}",
                  *target);
    auto translated = co_await translation::translate_chat_to(context.client, *args, text, *target);
    if (!translated) {
        logging::warn(kModule,
                      "[Translation] legacy briefing translation failed: {} — keeping original",
                      translated.error());
        co_return text;
    }
    co_return std::move(*translated);
}

}  // namespace

Json to_json(const DailyBriefing& briefing) {
    Json out = Json::object();
    out["mode"] = briefing.mode;
    out["greeting"] = briefing.greeting;
    Json sections = Json::object();
    sections["overdueIds"] = ids_json(briefing.sections.overdue_ids);
    sections["dueTodayIds"] = ids_json(briefing.sections.due_today_ids);
    sections["staleIds"] = ids_json(briefing.sections.stale_ids);
    sections["topPriorityIds"] = ids_json(briefing.sections.top_priority_ids);
    out["sections"] = std::move(sections);
    if (!briefing.analysis) {
        out["analysis"] = nullptr;
    } else if (const auto* plan = std::get_if<GamePlanAnalysis>(&*briefing.analysis)) {
        Json analysis = Json::object();
        analysis["type"] = "game_plan";
        write_game_plan(analysis, *plan);
        out["analysis"] = std::move(analysis);
    } else {
        Json analysis = Json::object();
        analysis["type"] = "themes";
        write_themes(analysis, std::get<ThemesAnalysis>(*briefing.analysis));
        out["analysis"] = std::move(analysis);
    }
    out["generatedAt"] = briefing.generated_at;
    return out;
}

std::string to_json_text(const DailyBriefing& briefing) {
    return dump_compact(to_json(briefing));
}

nlohmann::json to_value(const GamePlanAnalysis& analysis) {
    nlohmann::json out = nlohmann::json::object();
    write_game_plan(out, analysis);
    return out;
}

nlohmann::json to_value(const ThemesAnalysis& analysis) {
    nlohmann::json out = nlohmann::json::object();
    write_themes(out, analysis);
    return out;
}

Result<GamePlanAnalysis> game_plan_from_value(const nlohmann::json& value) {
    static const auto reader = json::RecordReader<GamePlanAnalysis>("GamePlanAnalysis")
                                   .field("doNow", &GamePlanAnalysis::do_now)
                                   .field("schedule", &GamePlanAnalysis::schedule)
                                   .field("delegate", &GamePlanAnalysis::delegate)
                                   .field("defer", &GamePlanAnalysis::defer);
    return reader.read(value);
}

Result<ThemesAnalysis> themes_from_value(const nlohmann::json& value) {
    static const auto reader = json::RecordReader<ThemesAnalysis>("ThemesAnalysis")
                                   .field("clusters", &ThemesAnalysis::clusters);
    return reader.read(value);
}

Result<RawGamePlanResponse> read_game_plan_reply(std::string_view text) {
    auto raw = TRY(read_raw_game_plan(text));
    RawGamePlanResponse out;
    out.greeting = std::move(raw.greeting);
    for (const auto& item : raw.do_now) out.do_now.push_back(finished(item));
    for (const auto& item : raw.schedule) out.schedule.push_back(finished(item));
    for (const auto& item : raw.delegate) out.delegate.push_back(finished(item));
    for (const auto& item : raw.defer) out.defer.push_back(finished(item));
    return out;
}

Result<RawThemesResponse> read_themes_reply(std::string_view text) {
    auto raw = TRY(read_raw_themes(text));
    RawThemesResponse out;
    out.greeting = std::move(raw.greeting);
    for (const auto& cluster : raw.clusters) {
        ThemeCluster one{cluster.theme, cluster.narrative, {}};
        for (const auto& item : cluster.items) one.items.push_back({item.id, item.summary});
        out.clusters.push_back(std::move(one));
    }
    return out;
}

bool is_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    auto number = [&](std::size_t at, std::size_t n) {
        int value = 0;
        for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(unsigned(number(5, 2))),
                                           std::chrono::day(unsigned(number(8, 2)))};
    return date.ok();
}

ItemClasses classify(const Items& items, std::string_view today, std::string_view stale_cutoff) {
    ItemClasses classes;
    for (const auto& item : items) {
        if (!item.due_date) {
            classes.no_due_date.push_back(item.id);
            const std::string_view created = item.created_at;
            if (created.size() >= 10 && is_calendar_date(created.substr(0, 10)) &&
                created.substr(0, 10) <= stale_cutoff) {
                classes.stale.push_back(item.id);
            }
            continue;
        }
        const std::string_view due = *item.due_date;
        if (due < today) {
            classes.overdue.push_back(item.id);
        } else if (due == today) {
            classes.due_today.push_back(item.id);
        }
    }
    return classes;
}

std::vector<std::string> select_top_items(const Items& items, const ItemClasses& classes,
                                          std::size_t limit) {
    const std::size_t q = limit / 3;
    std::vector<std::string> result;
    std::set<std::string> taken;
    auto take = [&](const std::string& id) {
        if (taken.insert(id).second) result.push_back(id);
    };
    [&] {
        for (const auto* list : {&classes.overdue, &classes.due_today}) {
            for (const auto& id : *list) {
                if (result.size() >= q + 2) return;
                take(id);
            }
        }
    }();
    if (!classes.no_due_date.empty()) {
        for (const char* level : {"high", "medium", "low"}) {
            std::size_t count = 0;
            for (const auto& id : classes.no_due_date) {
                if (count >= q) break;
                if (taken.count(id)) continue;
                const auto* item = find_item(items, id);
                if (item && item->priority == level) {
                    taken.insert(id);
                    result.push_back(id);
                    ++count;
                }
            }
            if (count >= q) break;
        }
    }
    for (const auto& id : classes.stale) {
        std::size_t stale_in_result = 0;
        for (const auto& chosen : result) stale_in_result += contains(classes.stale, chosen);
        if (result.size() >= limit || stale_in_result >= q) break;
        take(id);
    }
    for (const char* level : {"high", "medium", "low"}) {
        for (const auto& item : items) {
            if (result.size() >= limit) break;
            if (item.priority == level) take(item.id);
        }
    }
    return result;
}

Result<std::string> build_categorized_prompt(const Items& items,
                                             const std::vector<std::string>& chosen,
                                             const ItemClasses& classes,
                                             const TitleLookup& titles) {
    std::map<std::string, std::string> lines;
    for (const auto& item : items) {
        if (!contains(chosen, item.id)) continue;
        auto title = titles(item.meeting_id);
        if (!title) return error("Failed to get meeting title: " + title.error());
        const char* tag = item.priority == "high"  ? " [HIGH]"
                          : item.priority == "low" ? " [LOW]"
                                                   : "";
        const std::string due =
            item.due_date ? fmt::format(" (due: {})", *item.due_date) : " [NO DUE DATE]";
        lines[item.id] = fmt::format("  id:{} — {}{}{} (from: {})", item.id, item.text, tag, due,
                                     title->value_or("standalone"));
    }
    auto restricted = [&](const std::vector<std::string>& list) {
        std::vector<std::string> out;
        for (const auto& id : list) {
            if (contains(chosen, id)) out.push_back(id);
        }
        return out;
    };
    std::vector<std::string> other;
    for (const auto& id : chosen) {
        if (!contains(classes.overdue, id) && !contains(classes.due_today, id) &&
            !contains(classes.no_due_date, id) && !contains(classes.stale, id)) {
            other.push_back(id);
        }
    }
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        {"OVERDUE", restricted(classes.overdue)},
        {"DUE TODAY", restricted(classes.due_today)},
        {"NO DUE DATE — schedule candidates", restricted(classes.no_due_date)},
        {"OTHER OPEN ITEMS", other},
    };
    auto section = [&](std::string_view title, const std::vector<std::string>& ids) {
        std::string body;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) body += '\n';
            body += lines[ids[i]];
        }
        return fmt::format("{} ({}):\n{}", title, ids.size(), body);
    };
    std::vector<std::string> written;
    for (const auto& [title, ids] : sections) {
        if (!ids.empty()) written.push_back(section(title, ids));
    }
    if (written.empty()) written.push_back(section("OPEN ITEMS", chosen));
    std::string prompt;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (i) prompt += "\n\n";
        prompt += written[i];
    }
    return prompt;
}

TitleLookup meeting_titles(const database::Pool& pool) {
    return
        [pool](const std::optional<std::string>& meeting_id) -> Result<std::optional<std::string>> {
            auto connection = TRY(pool.acquire());
            auto statement = TRY(connection->prepare("SELECT title FROM meetings WHERE id = ?"));
            TRY(statement.bind_all(meeting_id));
            return statement.fetch_optional(
                [](const database::Row& row) { return row.get<std::string>("title"); });
        };
}

std::string strip_code_fences(std::string_view text) {
    std::string trimmed = utils::trim(text);
    std::string_view rest = trimmed;
    if (rest.starts_with("```json")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("```")) {
        rest.remove_prefix(3);
    }
    if (rest.ends_with("```")) rest.remove_suffix(3);
    return utils::trim(rest);
}

Result<ParsedReply> parse_mode_response(std::string_view mode, std::string_view reply,
                                        const std::set<std::string>& valid_ids) {
    if (mode != "themes") return parse_game_plan_response(reply, valid_ids);
    auto read = read_themes_reply(strip_code_fences(reply));
    if (!read) return error("JSON parse error: " + read.error());
    if (read->greeting.empty()) return error("Empty greeting");
    ThemesAnalysis themes;
    for (auto& cluster : read->clusters) {
        ThemeCluster kept{cluster.theme, cluster.narrative, {}};
        for (auto& item : cluster.items) {
            if (valid_ids.count(item.id)) kept.items.push_back(std::move(item));
        }
        if (!kept.items.empty()) themes.clusters.push_back(std::move(kept));
    }
    if (themes.clusters.empty()) return error("No valid clusters after ID validation");
    return ParsedReply{std::move(read->greeting), std::move(themes)};
}

Result<ParsedReply> parse_game_plan_response(std::string_view reply,
                                             const std::set<std::string>& valid_ids) {
    auto read = read_game_plan_reply(strip_code_fences(reply));
    if (!read) return error("JSON parse error: " + read.error());
    if (read->greeting.empty()) return error("Empty greeting");
    auto keep = [&](std::vector<GamePlanItem>& bucket) {
        std::vector<GamePlanItem> kept;
        for (auto& item : bucket) {
            if (valid_ids.count(item.id)) kept.push_back(std::move(item));
        }
        return kept;
    };
    GamePlanAnalysis plan{keep(read->do_now), keep(read->schedule), keep(read->delegate),
                          keep(read->defer)};
    return ParsedReply{std::move(read->greeting), std::move(plan)};
}

Context context_of(const ipc::AppHandle& app, database::Pool pool) {
    return Context{std::move(pool), clock_of(app), model_client(app),
                   platform::credential_store(app)};
}

runtime::Task<Result<std::optional<std::string>>> call_llm(const Context& context,
                                                           std::string system_prompt,
                                                           std::string user_prompt) {
    auto load = [&context]() -> Result<std::optional<summary::ModelSettings>> {
        auto row = repo::SettingsRepository::get_model_config(context.pool, *context.keys);
        if (!row) return error("Failed to read model config: " + row.error());
        if (!*row) return std::optional<summary::ModelSettings>();
        summary::ModelSettings settings;
        settings.provider = TRY(summary::llm_client::provider_from_str((*row)->provider));
        settings.model = (*row)->model;
        if (settings.provider == LLMProvider::TessaluneLLM) return std::optional(settings);
        auto key =
            repo::SettingsRepository::get_api_key(context.pool, *context.keys, (*row)->provider);
        if (!key) return error("Failed to get API key: " + key.error());
        if (!*key || (*key)->empty()) return std::optional<summary::ModelSettings>();
        settings.api_key = **key;
        return std::optional(settings);
    };
    auto settings = co_await runtime::spawn_blocking(std::move(load));
    if (!settings) co_return error(settings.error());
    if (!*settings) co_return std::optional<std::string>();
    auto reply = co_await summary::call_model(context.client, **settings, std::move(system_prompt),
                                              std::move(user_prompt), 0.3);
    if (!reply) co_return error(reply.error());
    co_return std::optional<std::string>(std::move(*reply));
}

runtime::Task<Result<std::optional<DailyBriefing>>> generate_structured_briefing(
    const Context& context, std::string mode) {
    using Out = std::optional<DailyBriefing>;
    auto read_open = [&context] { return repo::ActionItemsRepository::get_all_open(context.pool); };
    auto items = co_await runtime::spawn_blocking(std::move(read_open));
    if (!items) co_return error("Failed to get open items: " + items.error());
    if (items->empty()) co_return Out();

    const auto now = context.clock->now_utc();
    const auto today = Clock::local_date(now);
    const auto cutoff = Clock::local_date(now - std::chrono::seconds(604800));
    const auto classes = classify(*items, today, cutoff);
    const auto chosen = select_top_items(*items, classes, kTopLimit);
    auto build = [&] {
        return build_categorized_prompt(*items, chosen, classes, meeting_titles(context.pool));
    };
    auto prompt = co_await runtime::spawn_blocking(std::move(build));
    if (!prompt) co_return error(prompt.error());
    const std::set<std::string> valid(chosen.begin(), chosen.end());

    if (mode == "stale") co_return Out();
    const std::string mode_name = mode == "themes" ? "themes" : "game_plan";
    auto system = prompts::get(mode_name == "themes" ? prompts::PromptKey::BriefingThemesSystem
                                                     : prompts::PromptKey::BriefingGamePlanSystem,
                               "en");
    auto reply = co_await call_llm(context, std::move(system), *prompt);
    if (!reply) co_return error(reply.error());
    if (!*reply) co_return Out();

    DailyBriefing briefing;
    briefing.mode = mode_name;
    briefing.sections = {classes.overdue, classes.due_today, classes.stale, {}};
    auto parsed = parse_mode_response(mode_name, **reply, valid);
    if (parsed) {
        auto [greeting, analysis] = co_await translate_briefing_if_enabled(
            context, std::move(parsed->greeting), std::move(parsed->analysis));
        briefing.greeting = std::move(greeting);
        briefing.analysis = std::move(analysis);
    } else {
        logging::warn(kModule, "Failed to parse {} briefing JSON ({}), falling back to legacy",
                      mode_name, parsed.error());
        auto legacy = prompts::get(prompts::PromptKey::BriefingLegacySystem, "en");
        auto fallback = co_await call_llm(context, std::move(legacy), *prompt);
        if (!fallback) co_return error(fallback.error());
        if (!*fallback) co_return Out();
        briefing.greeting =
            co_await translate_legacy_text_if_enabled(context, std::move(**fallback));
    }
    briefing.generated_at = database::format_rfc3339(context.clock->now_utc());
    co_return Out(std::move(briefing));
}

runtime::Task<Result<std::optional<std::string>>> generate_briefing_text(const Context& context) {
    auto prepare = [&context]() -> Result<std::optional<std::string>> {
        auto items = repo::ActionItemsRepository::get_all_open(context.pool);
        if (!items) return error("Failed to get open items: " + items.error());
        if (items->empty()) return std::optional<std::string>();
        auto titles = meeting_titles(context.pool);
        std::string lines;
        for (const auto& item : *items) {
            auto title = titles(item.meeting_id);
            if (!title) return error("Failed to get meeting title: " + title.error());
            const char* tag = item.priority == "high"  ? " [HIGH PRIORITY]"
                              : item.priority == "low" ? " [LOW PRIORITY]"
                                                       : "";
            if (!lines.empty()) lines += '\n';
            lines += fmt::format("- {}{} (from: {})", item.text, tag,
                                 title->value_or("Unknown meeting"));
        }
        return std::optional<std::string>(fmt::format(
            "Here are the open action items:\n\n{}\n\nGenerate a brief morning summary.", lines));
    };
    auto user = co_await runtime::spawn_blocking(std::move(prepare));
    if (!user) co_return error(user.error());
    if (!*user) co_return std::optional<std::string>();
    auto system = prompts::get(prompts::PromptKey::BriefingLegacySystem, "en");
    co_return co_await call_llm(context, std::move(system), std::move(**user));
}

runtime::Task<void> store_briefing_notification(ipc::AppHandle app, database::Pool pool,
                                                const DailyBriefing& briefing) {
    notifications::NewNotificationRow row;
    row.id = utils::new_uuid();
    row.title = "Daily Briefing";
    row.body = briefing.greeting;
    row.category = "briefing";
    row.priority = "normal";
    row.action_url = "/action-items?briefing=restore";
    row.metadata = to_json_text(briefing);
    auto store = [&pool, &row]() -> std::optional<Result<int64_t>> {
        if (auto inserted = notifications::NotificationRepository::insert(pool, row); !inserted) {
            logging::warn(kModule, "Failed to store briefing notification: {}", inserted.error());
            return std::nullopt;
        }
        return notifications::NotificationRepository::get_unread_count(pool);
    };
    auto count = co_await runtime::spawn_blocking(std::move(store));
    if (count && *count) app.emit("notification-stored", nlohmann::json{{"unread_count", **count}});
}

runtime::Task<void> check_and_trigger_briefing(ipc::AppHandle app, database::Pool pool) {
    const auto context = context_of(app, pool);
    co_await context.clock->sleep(std::chrono::seconds(5));
    if (local_ai::cloud_route_active()) {
        logging::info(kModule, "Cloud route active, skipping on-device daily briefing");
        co_return;
    }
    auto count_open = [&pool] { return repo::ActionItemsRepository::get_open_count(pool); };
    auto count = co_await runtime::spawn_blocking(std::move(count_open));
    if (!count) {
        logging::warn(kModule, "Failed to check open action items count: {}", count.error());
        co_return;
    }
    if (*count == 0) {
        logging::info(kModule, "No open action items, skipping daily briefing");
        co_return;
    }
    auto read_prefs = [&pool] {
        return std::pair{repo::UserPreferencesRepository::get(pool, "action_items_last_briefing"),
                         repo::UserPreferencesRepository::get(pool, "briefing_mode")};
    };
    auto [last, stored_mode] = co_await runtime::spawn_blocking(std::move(read_prefs));
    if (last && *last) {
        if (auto at = database::parse_utc_time(**last)) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(context.clock->now_utc() - *at)
                    .count();
            if (elapsed < 72000) {
                logging::info(kModule, "Briefing cooldown active ({} hours since last), skipping",
                              elapsed / 3600);
                co_return;
            }
        }
    }
    std::string mode = "game_plan";
    if (stored_mode && *stored_mode) mode = **stored_mode == "stale" ? "game_plan" : **stored_mode;
    logging::info(kModule, "Generating daily briefing (mode={}) for {} open action items", mode,
                  *count);
    auto generated = co_await generate_structured_briefing(context, mode);
    if (!generated) {
        logging::warn(kModule, "Failed to generate daily briefing: {}", generated.error());
        co_return;
    }
    if (!*generated) {
        logging::info(kModule, "No briefing generated (no items or LLM unavailable)");
        co_return;
    }
    const auto& briefing = **generated;
    auto stamp = [&pool, text = database::format_rfc3339(context.clock->now_utc())] {
        return repo::UserPreferencesRepository::set(pool, "action_items_last_briefing", text);
    };
    if (auto stored = co_await runtime::spawn_blocking(std::move(stamp)); !stored) {
        logging::warn(kModule, "Failed to store briefing timestamp: {}", stored.error());
    }
    co_await store_briefing_notification(app, pool, briefing);
    app.emit_ordered("daily-briefing-ready", to_json(briefing));
    logging::info(kModule, "Daily briefing emitted to frontend");
}

}  // namespace action_items::briefing
