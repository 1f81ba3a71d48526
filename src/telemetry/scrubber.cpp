#include "telemetry/scrubber.h"

#include <algorithm>
#include <array>
#include <regex>

#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

struct Rule {
    std::regex pattern;
    const char* replacement;
};

const std::array<Rule, 5>& rules() {
    using std::regex;
    constexpr auto icase = regex::ECMAScript | regex::icase;
    static const std::array<Rule, 5> list = {{
        // "Authorization: Bearer x", "authorization=x", "\"authorization\": \"x\""
        {regex(
             R"(((?:proxy-)?authorization|x-api-key)(["']?\s*[:=]\s*["']?)(?:(?:bearer|basic|token)\s+)?[^\s"',;&]+)",
             icase),
         "$1$2[redacted]"},
        {regex(R"(\bbearer\s+[A-Za-z0-9._~+/=-]+)", icase), "Bearer [redacted]"},
        {regex(R"(([?&;#](?:key|token|code|access_token|refresh_token|api_key|apikey)=)[^&#\s"']*)",
               icase),
         "$1[redacted]"},
        {regex(R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)"), "[redacted]"},
        {regex(
             R"(\b(?:sk-[A-Za-z0-9_-]{16,}|AKIA[0-9A-Z]{16}|gh[pousr]_[A-Za-z0-9]{20,}|)"
             R"(github_pat_[A-Za-z0-9_]{20,}|xox[abprs]-[A-Za-z0-9-]{10,}|AIza[0-9A-Za-z_-]{30,}|)"
             R"(hf_[A-Za-z0-9]{20,}|gsk_[A-Za-z0-9]{20,}))"),
         "[redacted]"},
    }};
    return list;
}

bool secret_key(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::array<std::string_view, 11> names = {
        "authorization", "proxy-authorization", "x-api-key",     "api_key",  "apikey", "key",
        "token",         "access_token",        "refresh_token", "password", "secret"};
    return std::find(names.begin(), names.end(), key) != names.end();
}

template <class Json>
void scrub_value(Json& value) {
    if (value.is_string()) {
        value = scrub(value.template get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (auto& item : value) scrub_value(item);
    } else if (value.is_object()) {
        Json out = Json::object();
        for (auto& [key, item] : value.items()) {
            if (secret_key(key)) {
                out[scrub(key)] = std::string(kRedacted);
            } else {
                scrub_value(item);
                out[scrub(key)] = std::move(item);
            }
        }
        value = std::move(out);
    }
}

}  // namespace

std::string scrub(std::string_view text) {
    std::string out(text);
    for (const auto& rule : rules()) out = std::regex_replace(out, rule.pattern, rule.replacement);
    return out;
}

void scrub_event(TelemetryEvent& event) {
    event.message = scrub(event.message);
    if (event.error_code) event.error_code = scrub(*event.error_code);
    if (event.component) event.component = scrub(*event.component);
    if (event.stack_trace) event.stack_trace = scrub(*event.stack_trace);
    std::map<std::string, std::string> context;
    for (auto& [key, value] : event.context)
        context.insert_or_assign(scrub(key),
                                 secret_key(key) ? std::string(kRedacted) : scrub(value));
    event.context = std::move(context);
}

void scrub_json(nlohmann::json& value) {
    scrub_value(value);
}

void scrub_json(nlohmann::ordered_json& value) {
    scrub_value(value);
}

}  // namespace telemetry
