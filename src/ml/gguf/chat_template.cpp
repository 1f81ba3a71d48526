/*
 * Parses a template source into a Jinja body, checks it with jinja::validate, and keeps it behind
 * a shared pointer to const. apply turns the inputs into the messages, add_generation_prompt,
 * bos_token and eos_token globals and renders the stored body with them.
 */
#include "ml/gguf/chat_template.h"

#include "ml/gguf/jinja/parser.h"
#include "ml/gguf/jinja/render.h"

namespace ml::gguf {

Result<ChatTemplate> ChatTemplate::parse(std::string_view source) {
    auto body = jinja::parse(source);
    if (!body) return std::unexpected(body.error());
    TRY(jinja::validate(*body));
    ChatTemplate t;
    // Copies of a ChatTemplate share this one parsed body.
    t.m_body = std::make_shared<const jinja::Body>(std::move(*body));
    return t;
}

Result<std::string> ChatTemplate::apply(const Inputs& inputs) const {
    jinja::Array messages;
    for (const ChatMessage& m : inputs.messages)
        messages.emplace_back(
            jinja::Object{{"role", jinja::Value(m.role)}, {"content", jinja::Value(m.content)}});
    jinja::Object globals{
        {"messages", jinja::Value(std::move(messages))},
        {"add_generation_prompt", jinja::Value(inputs.add_generation_prompt)},
        {"bos_token", jinja::Value(inputs.bos_token)},
        {"eos_token", jinja::Value(inputs.eos_token)},
    };
    return jinja::render(*m_body, globals);
}

}  // namespace ml::gguf
