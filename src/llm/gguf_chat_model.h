#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "llm/tessalune_engine.h"
#include "result.h"

namespace llm {

// A ChatModel on our GGUF engine: the model file mapped, one inference context (key-value
// cache of 8192 positions, growing to the model's limit for long prompts), the chat template
// of the file. Errors: the engine's load errors ("model: ...", "tokenizer: ...").
[[nodiscard]] Result<std::shared_ptr<ChatModel>> build_gguf_chat_model(
    const std::string& model_id, const std::string& file_name, const std::filesystem::path& path);

}  // namespace llm
