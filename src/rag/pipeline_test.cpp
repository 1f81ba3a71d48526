#include "rag/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "database/repositories/setting.h"
#include "database/testing/test_db.h"
#include "net/test_http_server.h"
#include "rag/rag_commands.h"
#include "rag/test_support.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"

namespace rag::pipeline {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing_support::ScopedEnv;

const std::string kOpenAiReply =
    R"({"choices":[{"message":{"role":"assistant","content":" Hi "}}]})";
const std::string kAnthropicReply = R"({"content":[{"type":"text","text":" Hi "}]})";

database::models::Setting setting(std::string provider, std::optional<std::string> key) {
    database::models::Setting s;
    s.provider = std::move(provider);
    s.model = "m-1";
    s.openaiApiKey = s.groqApiKey = s.openRouterApiKey = s.anthropicApiKey = key;
    return s;
}

// Every cloud service at one loopback peer.
struct FakePeer {
    net::testing::TestHttpServer server;
    ScopedEnv openai{"MURNAVEL_OPENAI_URL", server.base_url()};
    ScopedEnv groq{"MURNAVEL_GROQ_URL", server.base_url()};
    ScopedEnv openrouter{"MURNAVEL_OPENROUTER_URL", server.base_url()};
    ScopedEnv anthropic{"MURNAVEL_ANTHROPIC_URL", server.base_url()};
};

TEST(CallLlm, EachProviderGetsItsOwnWire) {
    struct Case {
        const char* provider;
        std::string path;
        std::string reply;
        std::string body;
        std::map<std::string, std::string> headers;
    };
    const std::string openai_body =
        R"({"model":"m-1","messages":[{"role":"system","content":"sys"},{"role":"user","content":"user \"q\""}],"temperature":0.3})";
    const std::map<std::string, std::string> bearer = {{"authorization", "Bearer k"},
                                                       {"content-type", "application/json"}};
    const std::vector<Case> cases = {
        {"OPENAI", "/v1/chat/completions", kOpenAiReply, openai_body, bearer},
        {"groq", "/openai/v1/chat/completions", kOpenAiReply, openai_body, bearer},
        {"OpenRouter", "/api/v1/chat/completions", kOpenAiReply, openai_body, bearer},
        {"claude",
         "/v1/messages",
         kAnthropicReply,
         R"({"model":"m-1","max_tokens":4096,"messages":[{"role":"user","content":"user \"q\""}],"system":"sys"})",
         {{"x-api-key", "k"},
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        FakePeer peer;
        peer.server.set_route(c.path, {.body = c.reply});
        auto reply = runtime::block_on(call_llm(setting(c.provider, "k"), "sys", "user \"q\""));
        ASSERT_TRUE(reply) << reply.error().display();
        EXPECT_EQ(*reply, " Hi ");  // unchanged
        const auto requests = peer.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].body, c.body);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(requests[0].headers.at(name), value);
        if (std::string(c.provider) == "claude") {
            EXPECT_FALSE(requests[0].headers.contains("authorization"));
        }
    }
}

TEST(CallLlm, FailuresAreTyped) {
    using Kind = PipelineError::Kind;
    struct Case {
        const char* name;
        database::models::Setting row;
        net::testing::Route route;
        Kind kind;
        std::string display;
    };
    const std::vector<Case> cases = {
        {"no key",
         setting("openai", std::nullopt),
         {},
         Kind::ApiKeyMissing,
         "API key not configured for provider: OpenAI"},
        {"unknown provider",
         setting("Gemini", "k"),
         {},
         Kind::UnsupportedProvider,
         "Unsupported LLM provider: gemini"},
        {"401",
         setting("openai", ""),
         {.status = 401, .body = "bad key"},
         Kind::RequestFailed,
         "LLM API request failed: OpenAI API error 401 Unauthorized: bad key"},
        {"429 from Anthropic",
         setting("anthropic", "k"),
         {.status = 429, .body = "slow"},
         Kind::RequestFailed,
         "LLM API request failed: Anthropic API error 429 Too Many Requests: slow"},
        {"no choices",
         setting("openai", "k"),
         {.body = R"({"choices":[]})"},
         Kind::EmptyResponse,
         "LLM returned empty response"},
        {"not JSON",
         setting("groq", "k"),
         {.body = "<html>"},
         Kind::RequestFailed,
         "LLM API request failed: Failed to parse response: "},
        {"a key that would split the header",
         setting("openai", "k\r\nX-Evil: 1"),
         {},
         Kind::RequestFailed,
         "LLM API request failed: Invalid API key format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer;
        peer.server.set_fallback_route(c.route);
        auto reply = runtime::block_on(call_llm(c.row, "sys", "user"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, c.kind);
        EXPECT_THAT(reply.error().display(), HasSubstr(c.display));
        if (c.kind != Kind::RequestFailed || c.display.find("Invalid") == std::string::npos) {
            EXPECT_EQ(
                peer.server.requests().size(),
                c.kind == Kind::ApiKeyMissing || c.kind == Kind::UnsupportedProvider ? 0u : 1u);
        } else {
            EXPECT_TRUE(peer.server.requests().empty());
        }
    }
}

TEST(AskQuestionError, SentencesByErrorAndText) {
    using Kind = PipelineError::Kind;
    const std::vector<std::pair<PipelineError, std::string>> cases = {
        {{Kind::NoProviderConfigured, ""},
         "No LLM provider configured. Please configure a provider in settings."},
        {{Kind::ApiKeyMissing, "Groq"},
         "API key not configured for Groq. Please add your API key in settings."},
        {{Kind::RequestFailed, "error trying to connect"},
         "AI Assistant is not available. Please try again in a moment."},
        {{Kind::RequestFailed, "OpenAI API error 403 Forbidden: x"},
         "API key is invalid or expired. Please check your settings."},
        {{Kind::RequestFailed, "Groq API error 429 Too Many Requests: x"},
         "Rate limit exceeded. Please try again in a moment."},
        {{Kind::RequestFailed, "odd"}, "Failed to communicate with LLM: odd"},
        {{Kind::NoRelevantChunks, ""},
         "No relevant information found in this meeting for your question."},
        {{Kind::DatabaseError, "x"}, "Failed to access meeting data. Please try again."},
        {{Kind::SearchError, "no embedding"},
         "This meeting hasn't been indexed yet. Please index it first."},
        {{Kind::SearchError, "API request failed: x"},
         "Failed to search meeting content. Please try again."},
        {{Kind::EmptyResponse, ""}, "LLM returned an empty response. Please try again."},
        {{Kind::UnsupportedProvider, "gemini"},
         "Unsupported LLM provider: gemini. Supported providers are: OpenAI, Anthropic, "
         "Tessalune, Groq, OpenRouter."},
    };
    for (const auto& [e, sentence] : cases) EXPECT_EQ(ask_question_error(e), sentence);
}

struct AskFixture : testing_support::rag::EngineEnv {
    FakePeer peer;
    testing_support::TempDir data;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(data.path());
    std::shared_ptr<database::testing::MemoryCredentialStore> keys =
        std::make_shared<database::testing::MemoryCredentialStore>();
    AskFixture() {
        harness.states.manage(std::static_pointer_cast<platform::CredentialStore>(keys));
        rag::register_commands(harness.table);
    }
    const database::Pool& pool() { return state->db_manager.pool(); }
    void exec(const std::string& sql) {
        auto done = pool().acquire().value()->execute_batch(sql);
        ASSERT_TRUE(done.has_value()) << done.error();
    }
};

TEST(RagAskQuestion, AnswersWithTheChunksItSent) {
    AskFixture f;
    // A retrieval model: "budget" and "plan" point the same way, so a question about the budget
    // finds the chunk about the plan.
    auto tokenizer =
        ml::tokenizers::Tokenizer::from_json(testing_support::rag::tokenizer_file().dump());
    const json topics = {{std::to_string(*tokenizer->token_id("budget")), 0},
                         {std::to_string(*tokenizer->token_id("plan")), 0}};
    f.install(768, {2, 3}, topics);
    f.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'c', 'u')");
    f.exec(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
        "created_at) VALUES ('m', 'The plan.', 'x', 'x', 't')");
    ASSERT_TRUE(f.harness.call("rag_reindex_meeting", {{"meetingId", "m"}}).ok);

    auto none = f.harness.call("rag_ask_question", {{"meetingId", "m"}, {"question", "budget?"}});
    EXPECT_EQ(none.value, "No LLM provider configured. Please configure a provider in settings.");

    using Repo = database::repositories::SettingsRepository;
    ASSERT_TRUE(Repo::save_model_config(f.pool(), "openai", "m-1", "base", std::nullopt));
    ASSERT_TRUE(Repo::save_api_key(f.pool(), *f.keys, "openai", "sk-test"));
    f.peer.server.set_route("/v1/chat/completions",
                            {.body = R"({"choices":[{"message":{"content":"  Next week.\n"}}]})"});
    auto asked = f.harness.call("rag_ask_question", {{"meetingId", "m"}, {"question", "budget?"}});
    ASSERT_TRUE(asked.ok) << asked.value;
    EXPECT_EQ(asked.value["text"], "Next week.");
    ASSERT_EQ(asked.value["sourceChunks"].size(), 1u);
    EXPECT_EQ(asked.value["sourceChunks"][0]["textContent"], "The plan.");
    EXPECT_THAT(asked.text, HasSubstr(R"({"text":"Next week.","sourceChunks":[{"chunkId":")"));
    const auto requests = f.peer.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const json sent = json::parse(requests[0].body);
    EXPECT_EQ(sent["messages"][1]["content"],
              "Context from meeting:\n\n[Chunk 1]: The plan.\n\nQuestion: budget?\n\nAnswer:");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-test");

    f.peer.server.set_route("/v1/chat/completions", {.status = 401, .body = "no"});
    EXPECT_EQ(
        f.harness.call("rag_ask_question", {{"meetingId", "m"}, {"question", "budget?"}}).value,
        "API key is invalid or expired. Please check your settings.");
}

}  // namespace
}  // namespace rag::pipeline
