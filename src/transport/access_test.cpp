/*
 * Checks check_request with a table of request facts against port 5000 and a fixed token, one case
 * for each host, origin and credential rule, and then checks the query, cookie, percent-decoding
 * and path helpers on small inputs.
 */
#include "transport/access.h"

#include <gtest/gtest.h>

using transport::Verdict;

TEST(Access, HostOriginAndCredentials) {
    const std::string token = "t0ken";
    struct Case {
        const char* name;
        transport::RequestFacts facts;
        Verdict expected;
    };
    // "wrong cookie" differs only in its last byte, and "token prefix" is shorter, so both fail
    // the secret comparison. "null origin" is Forbidden even with a valid bearer token.
    const Case cases[] = {
        {"cookie",
         {"/ipc/x", "127.0.0.1:5000", {}, "a=1; murnavel_session=t0ken", ""},
         Verdict::Allow},
        {"bearer", {"/ipc/x", "127.0.0.1:5000", {}, "", "Bearer t0ken"}, Verdict::Allow},
        {"own origin",
         {"/ipc/x", "127.0.0.1:5000", "http://127.0.0.1:5000", "murnavel_session=t0ken", ""},
         Verdict::Allow},
        {"no credentials", {"/ipc/x", "127.0.0.1:5000", {}, "", ""}, Verdict::Unauthorized},
        {"wrong cookie",
         {"/", "127.0.0.1:5000", {}, "murnavel_session=t0kem", ""},
         Verdict::Unauthorized},
        {"token prefix", {"/?token=t0k", "127.0.0.1:5000", {}, "", ""}, Verdict::Unauthorized},
        {"launch address",
         {"/?token=t0ken", "127.0.0.1:5000", {}, "", ""},
         Verdict::SetCookieAndRedirect},
        {"token elsewhere",
         {"/ipc/x?token=t0ken", "127.0.0.1:5000", {}, "", ""},
         Verdict::Unauthorized},
        {"foreign host",
         {"/ipc/x", "evil.example:5000", {}, "murnavel_session=t0ken", ""},
         Verdict::Forbidden},
        {"localhost name",
         {"/ipc/x", "localhost:5000", {}, "murnavel_session=t0ken", ""},
         Verdict::Forbidden},
        {"other port",
         {"/ipc/x", "127.0.0.1:5001", {}, "murnavel_session=t0ken", ""},
         Verdict::Forbidden},
        {"foreign origin",
         {"/ipc/x", "127.0.0.1:5000", "http://evil.example", "murnavel_session=t0ken", ""},
         Verdict::Forbidden},
        {"null origin",
         {"/ipc/x", "127.0.0.1:5000", "null", "", "Bearer t0ken"},
         Verdict::Forbidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The port here must match the "5000" in the cases' Host and Origin values.
        EXPECT_EQ(transport::check_request(c.facts, 5000, token), c.expected);
    }
}

TEST(Access, QueryAndCookieParsing) {
    EXPECT_EQ(transport::query_parameter("/events?window=dictation-pill&x=1", "window"),
              "dictation-pill");
    // "%2B" decodes to "+", and the earlier "a=1" pair is skipped.
    EXPECT_EQ(transport::query_parameter("/?a=1&token=a%2Bb", "token"), "a+b");
    EXPECT_FALSE(transport::query_parameter("/?tokens=1", "token"));
    // Both leading spaces before the second pair are stripped.
    EXPECT_EQ(transport::cookie_value("x=1;  murnavel_session=abc", "murnavel_session"), "abc");
    // The trailing "%" lacks two hex digits, so it is kept.
    EXPECT_EQ(transport::percent_decode("plugin%3Astore%7Cload%"), "plugin:store|load%");
    EXPECT_EQ(transport::target_path("/ipc/a?b"), "/ipc/a");
}
