#include "openrouter/openrouter.h"

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "net/http_client.h"

namespace openrouter {
namespace {

struct TopProvider {
    std::optional<std::uint32_t> context_length;
};
struct Pricing {
    std::optional<std::string> prompt;
    std::optional<std::string> completion;
};
struct ApiModel {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::uint32_t> context_length;
    std::optional<TopProvider> top_provider;
    std::optional<Pricing> pricing;
};
struct ApiResponse {
    std::vector<ApiModel> data;
};

}  // namespace
}  // namespace openrouter

namespace json {

template <>
struct Decoder<openrouter::TopProvider> {
    static Result<openrouter::TopProvider> decode(const nlohmann::json& value) {
        static const auto reader =
            RecordReader<openrouter::TopProvider>("TopProvider")
                .optional("context_length", &openrouter::TopProvider::context_length);
        return reader.read(value);
    }
};
template <>
struct Decoder<openrouter::Pricing> {
    static Result<openrouter::Pricing> decode(const nlohmann::json& value) {
        static const auto reader = RecordReader<openrouter::Pricing>("Pricing")
                                       .optional("prompt", &openrouter::Pricing::prompt)
                                       .optional("completion", &openrouter::Pricing::completion);
        return reader.read(value);
    }
};
template <>
struct Decoder<openrouter::ApiModel> {
    static Result<openrouter::ApiModel> decode(const nlohmann::json& value) {
        using openrouter::ApiModel;
        static const auto reader = RecordReader<ApiModel>("OpenRouterApiModel")
                                       .field("id", &ApiModel::id)
                                       .optional("name", &ApiModel::name)
                                       .optional("context_length", &ApiModel::context_length)
                                       .optional("top_provider", &ApiModel::top_provider)
                                       .optional("pricing", &ApiModel::pricing);
        return reader.read(value);
    }
};

}  // namespace json

namespace openrouter {

std::string api_host() {
    const char* value = std::getenv("MURNAVEL_OPENROUTER_URL");
    std::string host = value && *value ? value : "https://openrouter.ai";
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

Result<std::vector<OpenRouterModel>> parse_models_response(const std::string& body) {
    static const auto reader =
        json::RecordReader<ApiResponse>("OpenRouterResponse").field("data", &ApiResponse::data);
    auto parsed = json::parse_strict(body);
    if (!parsed) return error("Failed to parse JSON response: " + parsed.error());
    auto response = reader.read(*parsed);
    if (!response) return error("Failed to parse JSON response: " + response.error());
    std::vector<OpenRouterModel> models;
    models.reserve(response->data.size());
    for (auto& api : response->data) {
        OpenRouterModel model;
        model.id = std::move(api.id);
        model.name = api.name.value_or("Unknown");
        model.context_length = api.top_provider && api.top_provider->context_length
                                   ? api.top_provider->context_length
                                   : api.context_length;
        if (api.pricing) {
            model.prompt_price = std::move(api.pricing->prompt);
            model.completion_price = std::move(api.pricing->completion);
        }
        models.push_back(std::move(model));
    }
    return models;
}

Result<std::vector<OpenRouterModel>> get_openrouter_models(std::chrono::milliseconds timeout) {
    net::HttpRequest request;
    request.url = api_host() + "/api/v1/models";
    request.timeout = timeout;
    request.schemes = net::Schemes::HttpsOrLoopbackHttp;
    auto response = net::get(request);
    if (!response && response.error().starts_with(net::kBodyErrorPrefix))
        return error("Failed to parse JSON response: " + response.error());
    if (!response) return error("Failed to make HTTP request: " + response.error());
    if (response->status < 200 || response->status > 299)
        return error("HTTP request failed with status: " + net::status_line(response->status));
    return parse_models_response(response->body);
}

nlohmann::ordered_json to_json(const OpenRouterModel& model) {
    auto optional = [](const auto& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out;
    out["id"] = model.id;
    out["name"] = model.name;
    out["context_length"] = optional(model.context_length);
    out["prompt_price"] = optional(model.prompt_price);
    out["completion_price"] = optional(model.completion_price);
    return out;
}

}  // namespace openrouter
