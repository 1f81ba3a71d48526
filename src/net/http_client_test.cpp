#include "net/http_client.h"

#include <gtest/gtest.h>

#include "net/test_http_server.h"

namespace {

TEST(HttpClient, GetReturnsStatusBodyAndSendsHeaders) {
    net::testing::TestHttpServer server;
    server.set_route("/a?x=1", {502, "text/html", "<html>down</html>"});
    net::HttpRequest request{
        server.base_url() + "/a?x=1", {{"Accept", "application/json"}}, "Murnavel-Test"};
    auto response = net::get(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 502);
    EXPECT_EQ(response->body, "<html>down</html>");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers["accept"], "application/json");
    EXPECT_EQ(seen[0].headers["user-agent"], "Murnavel-Test");
}

TEST(HttpClient, StreamsChunksWithAndWithoutLength) {
    for (bool send_length : {true, false}) {
        SCOPED_TRACE(send_length);
        net::testing::TestHttpServer server;
        std::string body(10'000, 'z');
        server.set_route("/p", {200, "application/octet-stream", body, send_length, 4'000});
        std::optional<net::ResponseHead> head;
        std::string received;
        int chunks = 0;
        auto done = net::get_streamed(
            {server.base_url() + "/p"}, [&](const net::ResponseHead& h) { head = h; },
            [&](std::string_view chunk) {
                EXPECT_TRUE(head.has_value()) << "head comes before the first chunk";
                received.append(chunk);
                ++chunks;
                return true;
            });
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(received, body);
        EXPECT_GE(chunks, 3);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->content_length,
                  send_length ? std::optional<uint64_t>(10'000) : std::nullopt);
    }
}

TEST(HttpClient, RefusesAddressesBeforeSending) {
    struct Case {
        std::string url;
        net::Schemes schemes;
    } cases[] = {
        {"http://192.0.2.1/latest.json", net::Schemes::HttpsOrLoopbackHttp},
        {"file:///etc/passwd", net::Schemes::HttpOrHttps},
        {"/github/releases", net::Schemes::HttpOrHttps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        net::HttpRequest request{c.url};
        request.schemes = c.schemes;
        EXPECT_FALSE(net::get(request));
    }
}

TEST(HttpClient, StatusLineCarriesReasonPhrase) {
    EXPECT_EQ(net::status_line(404), "404 Not Found");
    EXPECT_EQ(net::status_line(502), "502 Bad Gateway");
    EXPECT_EQ(net::status_line(599), "599");
}

}  // namespace
