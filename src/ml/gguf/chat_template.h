#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace ml::gguf {

namespace jinja {
struct Node;
}

struct ChatMessage {
    std::string role;
    std::string content;
};

// A model's chat template (`tokenizer.chat_template`), parsed once and rendered per chat with
// the Jinja subset chat templates use (trim_blocks and lstrip_blocks on).
// Thread-safety: immutable after parse; any thread may render.
class ChatTemplate {
public:
    struct Inputs {
        std::span<const ChatMessage> messages;
        bool add_generation_prompt = true;
        std::string bos_token;
        std::string eos_token;
    };

    // Errors: "chat template: <cause> at line N", naming an unsupported tag, filter or test.
    [[nodiscard]] static Result<ChatTemplate> parse(std::string_view source);
    // Errors: "chat template: <cause>", including a message the template raises itself.
    [[nodiscard]] Result<std::string> apply(const Inputs& inputs) const;

private:
    std::shared_ptr<const std::vector<jinja::Node>> m_body;
};

}  // namespace ml::gguf
