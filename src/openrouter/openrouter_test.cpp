#include "openrouter/openrouter_commands.h"

#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "net/test_http_server.h"
#include "openrouter/openrouter.h"
#include "testing/command_harness.h"

namespace {

struct Fixture {
    net::testing::TestHttpServer server;
    testing_support::CommandHarness harness;
    Fixture() {
        ::setenv("MURNAVEL_OPENROUTER_URL", server.base_url().c_str(), 1);
        openrouter::register_commands(harness.table);
    }
    ~Fixture() { ::unsetenv("MURNAVEL_OPENROUTER_URL"); }
};

TEST(OpenRouterModels, MapsRecords) {
    struct Case {
        const char* name;
        std::string data;  // the members of "data"
        std::string expected;
    } cases[] = {
        {"name null or missing", R"({"id":"a","name":null},{"id":"b"})",
         R"([{"id":"a","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":null},)"
         R"({"id":"b","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":null}])"},
        {"top provider wins",
         R"({"id":"a","name":"A","context_length":8192,"top_provider":{"context_length":4096}})",
         R"([{"id":"a","name":"A","context_length":4096,"prompt_price":null,"completion_price":null}])"},
        {"top provider without length",
         R"({"id":"a","context_length":8192,"top_provider":{}},{"id":"b","context_length":8192,"top_provider":null})",
         R"([{"id":"a","name":"Unknown","context_length":8192,"prompt_price":null,"completion_price":null},)"
         R"({"id":"b","name":"Unknown","context_length":8192,"prompt_price":null,"completion_price":null}])"},
        {"prices kept as texts", R"({"id":"a","pricing":{"prompt":"0","completion":"0.0000015"}})",
         R"([{"id":"a","name":"Unknown","context_length":null,"prompt_price":"0","completion_price":"0.0000015"}])"},
        {"price missing", R"({"id":"a","pricing":{"completion":"2"}})",
         R"([{"id":"a","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":"2"}])"},
        {"extra fields ignored, order kept",
         R"({"id":"z","description":"d","architecture":{"modality":"text"}},{"id":"a"})",
         R"([{"id":"z","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":null},)"
         R"({"id":"a","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":null}])"},
        {"array-form records", R"(["x","X",100,[50],["1","2"]],["y",null,null,null,null])",
         R"([{"id":"x","name":"X","context_length":50,"prompt_price":"1","completion_price":"2"},)"
         R"({"id":"y","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":null}])"},
        {"empty list", "", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.set_route("/api/v1/models",
                           {200, "application/json", "{\"data\":[" + c.data + "]}"});
        auto reply = f.harness.call("get_openrouter_models");
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value, nlohmann::json::parse(c.expected));
        auto seen = f.server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
    }
}

TEST(OpenRouterModels, Failures) {
    struct Case {
        const char* name;
        net::testing::Route route;
        std::string error;
    } cases[] = {
        {"429",
         {429, "application/json", R"({"data":[]})"},
         "HTTP request failed with status: 429 Too Many Requests"},
        {"503",
         {503, "text/plain", "down"},
         "HTTP request failed with status: 503 Service Unavailable"},
        {"no data",
         {200, "application/json", R"({"models":[]})"},
         "Failed to parse JSON response: missing field `data`"},
        {"no id",
         {200, "application/json", R"({"data":[{"name":"n"}]})"},
         "Failed to parse JSON response: missing field `id`"},
        {"not json", {200, "text/html", "<html>"}, "Failed to parse JSON response: "},
        {"bad length",
         {200, "application/json", R"({"data":[{"id":"a","context_length":-1}]})"},
         "Failed to parse JSON response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.set_route("/api/v1/models", c.route);
        auto reply = f.harness.call("get_openrouter_models");
        ASSERT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.error)) << reply.value;
    }
    std::string closed;
    {
        net::testing::TestHttpServer gone;
        closed = gone.base_url();
    }
    testing_support::CommandHarness harness;
    openrouter::register_commands(harness.table);
    ::setenv("MURNAVEL_OPENROUTER_URL", closed.c_str(), 1);
    auto refused = harness.call("get_openrouter_models");
    ::unsetenv("MURNAVEL_OPENROUTER_URL");
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with("Failed to make HTTP request: "));
}

TEST(OpenRouterModels, TimeOutBeforeOrDuringTheBody) {
    {
        Fixture f;
        f.server.set_route("/api/v1/models", {.silent = true});
        auto late = openrouter::get_openrouter_models(std::chrono::milliseconds(300));
        ASSERT_FALSE(late);
        EXPECT_TRUE(late.error().starts_with("Failed to make HTTP request: ")) << late.error();
    }
    Fixture f;
    f.server.set_route("/api/v1/models", {200, "application/json", std::string(200, ' '), true, 1});
    auto cut = openrouter::get_openrouter_models(std::chrono::milliseconds(500));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Failed to parse JSON response: ")) << cut.error();
}

TEST(OpenRouterModels, SlowServiceLeavesTheDispatcherFree) {
    Fixture f;
    f.server.set_route("/api/v1/models", {.body = R"({"data":[{"id":"a"}]})",
                                          .delay = std::chrono::milliseconds(600)});
    f.harness.table.add_sync("get_platform", {}, [] { return std::string("linux"); });
    std::promise<ipc::Reply> slow;
    auto slow_reply = slow.get_future();
    ipc::Call call;
    call.command = "get_openrouter_models";
    call.args = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    call.respond = [&slow](ipc::Reply r) { slow.set_value(std::move(r)); };
    ASSERT_TRUE(f.harness.table.dispatch(std::move(call), f.harness.app));
    // Answered while the model list is still on its way.
    EXPECT_EQ(f.harness.call("get_platform").value, "linux");
    EXPECT_EQ(slow_reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    auto reply = slow_reply.get();
    EXPECT_TRUE(reply.ok) << reply.json;
    // Members in the order the page reads them.
    EXPECT_EQ(reply.json, R"([{"id":"a","name":"Unknown","context_length":null,)"
                          R"("prompt_price":null,"completion_price":null}])");
}

}  // namespace
