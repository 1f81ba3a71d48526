#include "summary/llm_client.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "llm/tessalune_engine.h"
#include "local_ai/local_ai.h"
#include "net/test_http_server.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "testing/test_paths.h"

namespace summary::llm_client {
namespace {

using namespace std::chrono_literals;
using Headers = std::map<std::string, std::string>;

const char* const kSettings[] = {"MURNAVEL_OPENAI_URL", "MURNAVEL_ANTHROPIC_URL",
                                 "MURNAVEL_GROQ_URL", "MURNAVEL_OPENROUTER_URL"};

// Points every cloud provider at one loopback peer.
struct FakeServices {
    net::testing::TestHttpServer server;
    FakeServices() {
        for (const char* setting : kSettings) ::setenv(setting, server.base_url().c_str(), 1);
    }
    ~FakeServices() {
        for (const char* setting : kSettings) ::unsetenv(setting);
    }
    void answer_all(net::testing::Route route) {
        for (const char* path : {"/v1/chat/completions", "/v1/messages",
                                 "/openai/v1/chat/completions", "/api/v1/chat/completions"}) {
            server.set_route(path, route);
        }
    }
};

Result<std::string> run(ChatRequest request, ClientOptions client = {}) {
    return runtime::block_on(generate_summary(client, std::move(request)));
}

const std::string kOpenAiReply = R"({"choices":[{"message":{"content":"ok"}}]})";
const std::string kClaudeReply = R"({"content":[{"text":"ok"}]})";

TEST(LlmClient, ProviderFromStr) {
    struct Case {
        std::string name;
        std::optional<LLMProvider> expected;
    } cases[] = {
        {"OPENAI", LLMProvider::OpenAI},
        {"OpenRouter", LLMProvider::OpenRouter},
        {"CLAUDE", LLMProvider::Claude},
        {"groq", LLMProvider::Groq},
        {"tessalune", LLMProvider::TessaluneLLM},
        {"Tessalune", LLMProvider::TessaluneLLM},
        {"ollama", LLMProvider::TessaluneLLM},
        {" groq", std::nullopt},
        {"", std::nullopt},
        {"anthropic", std::nullopt},
        // Full Unicode lower-casing: the Kelvin sign lowers to "k", so no name matches it...
        {"OLLAMA\u212a", std::nullopt},
        // ...and a dotted capital I lowers to two code points, never to a plain "i".
        {"OPENA\u0130", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = provider_from_str(c.name);
        if (c.expected) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), "Unsupported LLM provider: " + c.name);
        }
    }
    EXPECT_EQ(debug_name(LLMProvider::TessaluneLLM), "TessaluneLLM");
    EXPECT_EQ(display_name(LLMProvider::TessaluneLLM), "Tessalune LLM");
    EXPECT_EQ(display_name(LLMProvider::OpenRouter), "OpenRouter");
}

TEST(LlmClient, RequestsAreByteExact) {
    struct Case {
        ChatRequest request;
        std::string path;
        Headers headers;
        std::string body;
    } cases[] = {
        {{LLMProvider::Groq, "llama-3.1-8b", "gk", "You say \"hi\"", "a\\b\nc", std::nullopt},
         "/openai/v1/chat/completions",
         {{"authorization", "Bearer gk"}, {"content-type", "application/json"}},
         R"({"model":"llama-3.1-8b","temperature":0.12,"top_p":0.85,"frequency_penalty":0.3,)"
         R"("messages":[{"role":"system","content":"You say \"hi\""},)"
         R"({"role":"user","content":"a\\b\nc"}]})"},
        {{LLMProvider::OpenAI, "gpt-4o", "", "x\x01\ty\x1f", "Grüße 🎉\r", 0.7},
         "/v1/chat/completions",
         {{"authorization", "Bearer "}, {"content-type", "application/json"}},
         R"({"model":"gpt-4o","temperature":0.7,"top_p":0.85,"frequency_penalty":0.3,)"
         R"("messages":[{"role":"system","content":"x\u0001\ty\u001f"},)"
         R"({"role":"user","content":"Grüße 🎉\r"}]})"},
        {{LLMProvider::Claude, "claude-x", "ck\t2", "s/\u2028", "u", 0.0},
         "/v1/messages",
         {{"x-api-key", "ck\t2"},
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}},
         R"({"system":"s/)"
         "\u2028"
         R"(","model":"claude-x","max_tokens":2048,"temperature":0.0,"top_p":0.85,)"
         R"("messages":[{"role":"user","content":"u"}]})"},
        {{LLMProvider::Claude, "c", "", "s", "u", 1.0},
         "/v1/messages",
         {{"x-api-key", ""},
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}},
         R"({"system":"s","model":"c","max_tokens":2048,"temperature":1.0,"top_p":0.85,)"
         R"("messages":[{"role":"user","content":"u"}]})"},
        {{LLMProvider::OpenRouter, "meta/llama:free", "ok", "", "", std::nullopt},
         "/api/v1/chat/completions",
         {{"authorization", "Bearer ok"}, {"content-type", "application/json"}},
         R"({"model":"meta/llama:free","temperature":0.12,"top_p":0.85,"frequency_penalty":0.3,)"
         R"("messages":[{"role":"system","content":""},{"role":"user","content":""}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakeServices fake;
        const bool claude = c.request.provider == LLMProvider::Claude;
        fake.answer_all({200, "application/json", claude ? kClaudeReply : kOpenAiReply});
        auto reply = run(c.request);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, "ok");
        auto seen = fake.server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].target, c.path);
        EXPECT_EQ(seen[0].body, c.body);
        EXPECT_EQ(seen[0].headers["content-length"], std::to_string(c.body.size()));
        auto headers = seen[0].headers;
        headers.erase("host");
        headers.erase("content-length");
        EXPECT_EQ(headers, c.headers);
    }
}

TEST(LlmClient, RepliesMapToTextsAndErrors) {
    struct Case {
        const char* name;
        LLMProvider provider;
        int status;
        std::string body;
        Result<std::string> expected;
    } cases[] = {
        {"201 is success", LLMProvider::OpenAI, 201, kOpenAiReply, "ok"},
        {"401 body verbatim", LLMProvider::Groq, 401, R"({"error":{"message":"bad key"}})",
         error(R"(LLM API request failed: {"error":{"message":"bad key"}})")},
        {"two choices", LLMProvider::OpenRouter, 200,
         R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
         "first"},
        {"trimmed", LLMProvider::OpenAI, 200,
         R"({"choices":[{"message":{"content":"  \t hello there\n"}}]})", "hello there"},
        {"white space only", LLMProvider::OpenAI, 200,
         R"({"choices":[{"message":{"content":" \n\u3000"}}]})", ""},
        {"no choices", LLMProvider::OpenAI, 200, R"({"choices":[]})",
         error("No content in LLM response")},
        {"null content", LLMProvider::OpenAI, 200, R"({"choices":[{"message":{"content":null}}]})",
         error("Failed to parse LLM response: invalid type: null, expected a string")},
        {"choices missing", LLMProvider::OpenAI, 200, R"({"id":"x"})",
         error("Failed to parse LLM response: missing field `choices`")},
        {"extra members", LLMProvider::Groq, 200,
         R"({"id":"c1","usage":{"total_tokens":3},"choices":[{"index":0,"finish_reason":"stop",)"
         R"("message":{"role":"assistant","content":"fine"}}]})",
         "fine"},
        {"not json", LLMProvider::OpenAI, 200, "<html>", error("Failed to parse LLM response: ")},
        {"claude text", LLMProvider::Claude, 200,
         R"({"id":"m","content":[{"type":"text","text":" hi "},{"type":"text","text":"b"}]})",
         "hi"},
        {"claude block without text", LLMProvider::Claude, 200,
         R"({"content":[{"type":"text","text":"a"},{"type":"tool_use"}]})",
         error("Failed to parse LLM response: missing field `text`")},
        {"claude empty content", LLMProvider::Claude, 200, R"({"content":[]})",
         error("No content in LLM response")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices fake;
        fake.answer_all({c.status, "application/json", c.body});
        auto reply = run({c.provider, "m", "k", "s", "u", std::nullopt});
        ASSERT_EQ(reply.has_value(), c.expected.has_value()) << (reply ? *reply : reply.error());
        if (reply) {
            EXPECT_EQ(*reply, *c.expected);
        } else {
            EXPECT_TRUE(reply.error().starts_with(c.expected.error())) << reply.error();
        }
    }
}

TEST(LlmClient, KeyWithControlCharacterIsRefusedBeforeSending) {
    FakeServices fake;
    fake.answer_all({200, "application/json", kOpenAiReply});
    struct Case {
        LLMProvider provider;
        std::string key;
        std::string error;
    } cases[] = {
        {LLMProvider::Claude, "key\n", "Invalid API key format"},
        {LLMProvider::OpenAI, "key\n", "Invalid authorization header"},
        {LLMProvider::Groq, "a\rX-Injected: 1", "Invalid authorization header"},
        {LLMProvider::OpenRouter, std::string("k\0ey", 4), "Invalid authorization header"},
        {LLMProvider::OpenAI, "k\x7f", "Invalid authorization header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ::testing::internal::CaptureStdout();
        auto reply = run({c.provider, "m", c.key, "s", "u", std::nullopt});
        auto log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(log.find("LLM Request"), std::string::npos) << "nothing logged before the check";
    }
    EXPECT_TRUE(fake.server.requests().empty());
}

TEST(LlmClient, TransportFailures) {
    std::string closed_url;
    {
        net::testing::TestHttpServer gone;
        closed_url = gone.base_url();
    }
    ::setenv("MURNAVEL_OPENAI_URL", closed_url.c_str(), 1);
    auto refused = run({LLMProvider::OpenAI, "m", "k", "s", "u", std::nullopt});
    ::unsetenv("MURNAVEL_OPENAI_URL");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to send request to LLM: ")) << refused.error();

    FakeServices fake;
    fake.answer_all({.silent = true});
    auto late = run({LLMProvider::Claude, "m", "k", "s", "u", std::nullopt}, {300ms});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().starts_with("Failed to send request to LLM: ")) << late.error();
    EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();

    FakeServices trickling;
    trickling.answer_all({200, "application/json", std::string(200, ' '), true, 1});
    auto cut = run({LLMProvider::OpenAI, "m", "k", "s", "u", std::nullopt}, {500ms});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Failed to parse LLM response: ")) << cut.error();

    // A plain-http base address is refused unless it is loopback: the key never travels in clear.
    ::setenv("MURNAVEL_GROQ_URL", "http://192.0.2.1", 1);
    auto clear = run({LLMProvider::Groq, "m", "k", "s", "u", std::nullopt});
    ::unsetenv("MURNAVEL_GROQ_URL");
    ASSERT_FALSE(clear);
    EXPECT_TRUE(clear.error().starts_with("Failed to send request to LLM: ")) << clear.error();
}

TEST(LlmClient, RedirectElsewhereNeverCarriesTheKey) {
    net::testing::TestHttpServer elsewhere;
    elsewhere.set_route("/v1/chat/completions", {200, "application/json", kOpenAiReply});
    FakeServices fake;
    fake.answer_all({307,
                     "text/plain",
                     "",
                     true,
                     0,
                     {{"Location", elsewhere.base_url() + "/v1/chat/completions"}}});
    auto reply = run({LLMProvider::OpenAI, "m", "secret-key", "s", "u", std::nullopt});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(
        reply.error().starts_with("Failed to send request to LLM: redirect to another origin"))
        << reply.error();
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(LlmClient, LogNeverHoldsTheKeyOrPrompts) {
    FakeServices fake;
    fake.answer_all({401, "application/json", R"({"error":"no"})"});
    ::testing::internal::CaptureStdout();
    for (auto provider : {LLMProvider::OpenAI, LLMProvider::Claude}) {
        (void)run({provider, "model-a", "sk-SECRET-123", "SYSTEM-TEXT", "USER-TEXT", std::nullopt});
    }
    fake.answer_all({200, "application/json", kOpenAiReply});
    (void)run({LLMProvider::Groq, "model-b", "sk-SECRET-123", "SYSTEM-TEXT", "USER-TEXT", 0.5});
    auto log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("🐞 LLM Request to Claude: model=model-a"), std::string::npos) << log;
    EXPECT_NE(log.find("🐞 LLM Response received from Groq"), std::string::npos) << log;
    for (const char* secret : {"sk-SECRET-123", "SYSTEM-TEXT", "USER-TEXT"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// The local engine with a scripted model in its slot.
class ScriptedModel final : public llm::ChatModel {
public:
    Result<std::optional<std::string>> chat(std::span<const ml::gguf::ChatMessage> messages,
                                            const Options& options) override {
        seen_options = options;
        seen_system = messages[0].content;
        seen_user = messages[1].content;
        return std::optional<std::string>(" local reply ");
    }
    Options seen_options;
    std::string seen_system;
    std::string seen_user;
};

struct LocalEngine {
    testing_support::TempDir dir;
    llm::Catalogue catalogue{llm::CatalogueSettings{"https://store.test"}};
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    std::string built_file;
    std::string gate_error;
    std::unique_ptr<llm::TessaluneEngine> engine;
    LocalEngine() {
        llm::EngineHooks hooks;
        hooks.gate = [this](bool, std::string_view) -> Result<void> {
            if (!gate_error.empty()) return error(gate_error);
            return {};
        };
        hooks.build = [this](
                          const std::string&, const std::string& file,
                          const std::filesystem::path&) -> Result<std::shared_ptr<llm::ChatModel>> {
            built_file = file;
            return std::shared_ptr<llm::ChatModel>(model);
        };
        hooks.now = [] { return uint64_t{1'000}; };
        hooks.models_dir = [this] { return std::optional<std::filesystem::path>(dir.path()); };
        engine = std::make_unique<llm::TessaluneEngine>(catalogue, hooks);
        std::ofstream(dir.path() / catalogue.ministral().filename) << "gguf";
        std::ofstream(dir.path() / catalogue.qwen().filename) << "gguf";
    }
    Result<std::string> run(ChatRequest request) {
        return runtime::block_on(generate_summary(*engine, {}, std::move(request)));
    }
};

TEST(LlmClient, LocalPathUsesLanguageTemperatureAndTokenLimit) {
    LocalEngine local;
    preferences::set_language_preference_cache("ja");
    auto reply = local.run(
        {LLMProvider::TessaluneLLM, "ignored-model", "ignored-key", "S", "U", std::nullopt});
    preferences::set_language_preference_cache("en");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "local reply");
    EXPECT_EQ(local.built_file, local.catalogue.qwen().filename) << "the language picks the model";
    EXPECT_EQ(local.model->seen_options.temperature, std::nullopt) << "absent stays absent";
    EXPECT_EQ(local.model->seen_options.max_tokens, 2048u);
    EXPECT_EQ(local.model->seen_system, "S");
    EXPECT_EQ(local.model->seen_user, "U");

    auto warm = local.run({LLMProvider::TessaluneLLM, "", "", "S", "U", 0.7});
    ASSERT_TRUE(warm);
    EXPECT_EQ(local.model->seen_options.temperature, 0.7);

    LocalEngine refused;
    refused.gate_error = "Local AI blocked: Tessalune LLM is off while the cloud route is active";
    auto blocked = refused.run({LLMProvider::TessaluneLLM, "", "", "S", "U", std::nullopt});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Tessalune LLM error: " + refused.gate_error);
}

// Our GGUF engine behind the real gate: refused while the cloud route is on, answered inside a
// private job.
TEST(LlmClient, LocalPathRunsTheRealEngineAndObeysTheGate) {
    auto fixture = testing_support::fixtures_dir() / "gguf" / "tiny-llama-f32.gguf";
    if (!std::filesystem::exists(fixture)) GTEST_SKIP() << "fixture absent: " << fixture;
    testing_support::TempDir dir;
    llm::Catalogue catalogue{llm::CatalogueSettings{"https://store.test"}};
    std::filesystem::create_symlink(std::filesystem::absolute(fixture),
                                    dir.path() / catalogue.ministral().filename);
    auto hooks = llm::default_engine_hooks();
    hooks.models_dir = [&dir] { return std::optional<std::filesystem::path>(dir.path()); };
    llm::TessaluneEngine engine(catalogue, hooks);
    local_ai::reset_for_tests();
    local_ai::set_cloud_route_active(true);
    const ChatRequest request{LLMProvider::TessaluneLLM, "",           "",
                              "You are brief.",          "Say hello.", std::nullopt};

    auto blocked = runtime::block_on(generate_summary(engine, {}, request));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Tessalune LLM error: Local AI blocked"))
        << blocked.error();

    auto answered = runtime::block_on(local_ai::private_job(generate_summary(engine, {}, request)));
    local_ai::reset_for_tests();
    if (answered) {
        EXPECT_FALSE(answered->empty());
    } else {
        // The tiny model's 256 positions end before 2048 new tokens do: the engine ran and
        // reports its own limit, not the gate's refusal.
        EXPECT_TRUE(
            answered.error().starts_with("Tessalune LLM error: Tessalune LLM generation "
                                         "failed: "))
            << answered.error();
        EXPECT_NE(answered.error().find("context of 256"), std::string::npos) << answered.error();
    }
}

}  // namespace
}  // namespace summary::llm_client
