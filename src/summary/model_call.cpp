#include "summary/model_call.h"

namespace summary {

runtime::Task<Result<std::string>> call_model(const ModelClient& client,
                                              const ModelSettings& settings,
                                              std::string system_prompt, std::string user_prompt,
                                              std::optional<double> temperature) {
    llm_client::ChatRequest request;
    request.provider = settings.provider;
    request.model_id = settings.model;
    request.api_key = settings.api_key;
    request.system_prompt = std::move(system_prompt);
    request.user_prompt = std::move(user_prompt);
    request.temperature = temperature;
    if (client.engine) {
        co_return co_await llm_client::generate_summary(*client.engine, client.options,
                                                        std::move(request));
    }
    co_return co_await llm_client::generate_summary(client.options, std::move(request));
}

}  // namespace summary
