#pragma once

#include <optional>
#include <string>

#include "result.h"
#include "runtime/task.h"
#include "summary/llm_client.h"

namespace llm {
class TessaluneEngine;
}

// The chat settings one summary job shares between its pipeline and its translations.
// Thread-safety: any task; values are copied per call.
namespace summary {

// The job's client: the time limits of its cloud requests, and the local engine (null: the
// process's own).
struct ModelClient {
    llm_client::ClientOptions options;
    llm::TessaluneEngine* engine = nullptr;
};

struct ModelSettings {
    llm_client::LLMProvider provider = llm_client::LLMProvider::TessaluneLLM;
    std::string model;
    std::string api_key;
};

// One request through generate_summary; its reply or its error text unchanged.
runtime::Task<Result<std::string>> call_model(const ModelClient& client,
                                              const ModelSettings& settings,
                                              std::string system_prompt, std::string user_prompt,
                                              std::optional<double> temperature = std::nullopt);

}  // namespace summary
