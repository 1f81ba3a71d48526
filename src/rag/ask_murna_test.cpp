#include "rag/ask_murna.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "database/repositories/setting.h"
#include "database/testing/test_db.h"
#include "net/test_http_server.h"
#include "prompts/prompt_cache.h"
#include "rag/rag_commands.h"
#include "rag/test_support.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"

namespace rag::ask_murna {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(TruncateToTokens, CutsAtACharacterThenAtTheLastSentence) {
    struct Case {
        std::string text;
        size_t tokens;
        std::string out;
    };
    const std::vector<Case> cases = {
        {std::string(8, 'a'), 2, std::string(8, 'a')},
        {std::string(9, 'a'), 2, std::string(8, 'a') + "..."},
        {"One. Two three", 3, "One...."},
        {"abcdefg\xc3\xa9", 2, "abcdefg..."},  // byte 8 is inside "é"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(truncate_to_tokens(c.text, c.tokens), c.out);
    }
}

TEST(ConversationHistory, NewestFirstWithinTheBudget) {
    auto line = [](size_t bytes) {
        return ConversationMessage{"user", std::string(bytes - 6, 'x')};
    };
    const auto history = format_conversation_history({line(1200), line(800), line(800)}, 500);
    EXPECT_EQ(history, "user: " + std::string(794, 'x') + "\nuser: " + std::string(794, 'x'));
    EXPECT_EQ(format_conversation_history({line(4000)}, 500), "");
    EXPECT_EQ(format_conversation_history({}, 500), "");
}

TEST(StripCodeFences, OnlyMarkdownFencesGo) {
    EXPECT_EQ(strip_code_fences("```markdown\n# A\n- b\n```"), "# A\n- b");
    EXPECT_EQ(strip_code_fences("  ```md\nx\n```  "), "x");
    EXPECT_EQ(strip_code_fences("```json\n{}\n```"), "json\n{}");
    EXPECT_EQ(strip_code_fences("```markdown\n# A"), "```markdown\n# A");
    EXPECT_EQ(strip_code_fences("plain\n"), "plain");
}

TEST(ResponseDisposition, FollowsTheMessageLanguage) {
    struct Case {
        std::optional<std::string> m, r;
        const char* a;
        Disposition kind;
        std::string language;
    };
    const std::vector<Case> cases = {
        {"en", "en", "en", Disposition::Passthrough, ""},
        {"EN", std::nullopt, "en", Disposition::Normalize, ""},
        {"en", "de", "en", Disposition::Normalize, ""},
        {"ko", "en", "en", Disposition::Mirror, "ko"},
        {"ko", "ko", "en", Disposition::Passthrough, ""},
        {std::nullopt, "en", "en", Disposition::Normalize, ""},
        {std::nullopt, "de", "en", Disposition::Passthrough, ""},
        {"e", "e", "en", Disposition::Mirror, "e"},  // unusable codes never match
    };
    for (const Case& c : cases) {
        const auto d = resolve_response_disposition(c.m, c.r, c.a);
        EXPECT_EQ(d.kind, c.kind) << c.m.value_or("-") << " " << c.r.value_or("-");
        EXPECT_EQ(d.language, c.language);
    }
}

TEST(FormatPipelineError, ChatTurnSentences) {
    using Kind = pipeline::PipelineError::Kind;
    EXPECT_EQ(format_pipeline_error({Kind::RequestFailed, "error trying to connect"}),
              "Ollama server is not running. Please start Ollama first.");
    EXPECT_EQ(format_pipeline_error({Kind::RequestFailed, "OpenAI API error 401 Unauthorized: x"}),
              "API key is invalid or expired. Please check your settings.");
    EXPECT_EQ(format_pipeline_error({Kind::UnsupportedProvider, "gemini"}),
              "Unsupported LLM provider: gemini. Supported: OpenAI, Anthropic, Ollama, Groq, "
              "OpenRouter.");
    EXPECT_EQ(format_pipeline_error({Kind::SearchError, "x"}),
              "An error occurred: Search error: x");
}

struct TurnFixture : testing_support::rag::EngineEnv {
    net::testing::TestHttpServer peer;
    testing_support::ScopedEnv openai{"MURNAVEL_OPENAI_URL", peer.base_url()};
    testing_support::TempDir data;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(data.path());
    std::shared_ptr<database::testing::MemoryCredentialStore> keys =
        std::make_shared<database::testing::MemoryCredentialStore>();
    TurnFixture() {
        prompts::reset_for_tests();
        harness.states.manage(std::static_pointer_cast<platform::CredentialStore>(keys));
        rag::register_commands(harness.table);
        using Repo = database::repositories::SettingsRepository;
        EXPECT_TRUE(Repo::save_model_config(pool(), "openai", "m-1", "base", std::nullopt));
        EXPECT_TRUE(Repo::save_api_key(pool(), *keys, "openai", "k"));
        auto tokenizer =
            ml::tokenizers::Tokenizer::from_json(testing_support::rag::tokenizer_file().dump());
        install(768, {2, 3},
                {{std::to_string(*tokenizer->token_id("budget")), 0},
                 {std::to_string(*tokenizer->token_id("plan")), 0}});
        exec(
            "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'c', 'u')");
        exec(
            "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
            "created_at) VALUES ('m', 'The budget plan.', 'x', 'x', 't')");
        EXPECT_TRUE(harness.call("rag_reindex_meeting", {{"meetingId", "m"}}).ok);
        reply("Drafted.");
    }
    ~TurnFixture() { prompts::reset_for_tests(); }
    const database::Pool& pool() { return state->db_manager.pool(); }
    void exec(const std::string& sql) {
        auto done = pool().acquire().value()->execute_batch(sql);
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    void reply(const std::string& text) {
        peer.set_route("/v1/chat/completions",
                       {.body = json{{"choices", {{{"message", {{"content", text}}}}}}}.dump()});
    }
    testing_support::CommandReply ask(json request) {
        json full = {{"meetingId", "m"},
                     {"conversationHistory", json::array()},
                     {"currentNotesMarkdown", ""}};
        full.update(request);
        return harness.call("ask_murna", {{"request", full}});
    }
    // The user prompt of the last model request.
    std::string last_prompt() {
        const auto requests = peer.requests();
        if (requests.empty()) return "";
        return json::parse(requests.back().body)["messages"][1]["content"];
    }
};

TEST(AskMurna, EachIntentBuildsItsPrompt) {
    TurnFixture f;
    auto question = f.ask({{"message", "What about the budget?"}});
    ASSERT_TRUE(question.ok) << question.value;
    EXPECT_EQ(question.value["responseType"], "question");
    EXPECT_EQ(question.value["matchedRules"], json({"question_pattern"}));
    EXPECT_EQ(question.value["sourceChunks"].size(), 1u);
    EXPECT_EQ(f.last_prompt(),
              "Context from meeting transcript:\n[Excerpt 1]: The budget plan.\n\n"
              "Question: What about the budget?");
    EXPECT_THAT(question.text,
                HasSubstr(R"({"content":"Drafted.","responseType":"question","confidence":"high",)"
                          R"("modifiedNotes":null,"isFullRewrite":false,"clarifyOptions":null,)"));

    f.reply("```markdown\n# Notes\n```");
    auto notes = f.ask({{"message", "make it shorter"},
                        {"currentNotesMarkdown", "# Old"},
                        {"conversationHistory", {{{"role", "user"}, {"content", "hi"}}}}});
    ASSERT_TRUE(notes.ok) << notes.value;
    EXPECT_EQ(notes.value["responseType"], "notes_modification");
    EXPECT_EQ(notes.value["modifiedNotes"], "# Notes");
    EXPECT_EQ(notes.value["content"], "I've updated the notes based on your request.");
    const std::string suffix =
        "\n\nReturn the COMPLETE modified notes in markdown. Do NOT wrap your response in code "
        "fences or backticks \xe2\x80\x94 output the markdown directly.";
    EXPECT_EQ(suffix.size(), 137u);
    EXPECT_EQ(f.last_prompt(),
              "<conversation_context>\nuser: hi\n</conversation_context>\n\n<notes_to_edit>\n# "
              "Old\n</notes_to_edit>\n\n<transcript>\nThe budget plan.\n</transcript>\n\n"
              "<request>\nmake it shorter\n</request>" +
                  suffix);

    f.reply(" Dear team ");
    auto task =
        f.ask({{"message", "Write an email about the plan"}, {"currentNotesMarkdown", "N"}});
    ASSERT_TRUE(task.ok) << task.value;
    EXPECT_EQ(task.value["responseType"], "task");
    EXPECT_EQ(task.value["content"], "Dear team");
    EXPECT_EQ(f.last_prompt(),
              "Meeting notes:\nN\n\nRelevant transcript excerpts:\n[Excerpt 1]: "
              "The budget plan.\n\nTask: Write an email about the plan");
}

TEST(AskMurna, ClarifyAndUndoCallNoModel) {
    TurnFixture f;
    auto unclear = f.ask({{"message", "hmm"}});
    EXPECT_EQ(unclear.value["content"], "I'm not sure what you'd like me to do. Please choose:");
    EXPECT_EQ(unclear.value["confidence"], "low");
    EXPECT_EQ(unclear.value["clarifyOptions"],
              json::parse(R"([{"label":"Answer a question","intent":"question"},)"
                          R"({"label":"Update Notes","intent":"notes_modification"},)"
                          R"({"label":"Draft an email or task","intent":"task"}])"));
    auto forced = f.ask({{"message", "hmm"}, {"forcedIntent", "Question"}});
    EXPECT_EQ(forced.value["content"],
              "Could you be more specific about what you'd like me to do?");
    EXPECT_EQ(forced.value["confidence"], "high");
    EXPECT_EQ(forced.value["matchedRules"], json({"forced_intent"}));

    auto nothing = f.ask({{"message", "x"}, {"forcedIntent", "undo"}});
    EXPECT_EQ(nothing.value["content"], "There's no previous version to revert to.");
    EXPECT_TRUE(nothing.value["modifiedNotes"].is_null());
    f.exec(
        "INSERT INTO summary_revisions (meeting_id, revision, content, created_at, reason) "
        "VALUES ('m', 1, '{\"markdown\":\"# Old\"}', '2026-01-01T00:00:00+00:00', "
        "'pre_regeneration'), ('m', 2, '{\"markdown\":\"# Newer\"}', "
        "'2026-01-02T00:00:00+00:00', 'pre_chat_modification'), ('m', 3, '{}', "
        "'2026-01-03T00:00:00+00:00', 'auto_save')");
    auto undo = f.ask({{"message", "undo that"}});
    EXPECT_EQ(undo.value["responseType"], "undo");
    EXPECT_EQ(undo.value["modifiedNotes"], "# Newer");
    EXPECT_EQ(undo.value["confidence"], "high");
    EXPECT_TRUE(f.peer.requests().empty());

    auto bad = f.harness.call("ask_murna", {{"request", {{"meetingId", "m"}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.value.get<std::string>(), HasSubstr("missing field `message`"));
}

}  // namespace
}  // namespace rag::ask_murna
