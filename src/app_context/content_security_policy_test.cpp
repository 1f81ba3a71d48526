/*
 * Checks the exact header text of a policy, the size of the default connect-src, and that
 * malformed settings are refused with the setting and value named in the error.
 */
#include "app_context/content_security_policy.h"

#include <gtest/gtest.h>

namespace app_context {
namespace {

TEST(ContentSecurityPolicy, HeaderTextHoldsEveryDirectiveInOrder) {
    // Positional initialisation fills the backend, ingest and object-store settings in that order,
    // and connect_origins stays empty.
    ServiceDomains services{"backend.test", "ingest.errors.test", "https://objects.test"};
    auto policy = content_security_policy(services);
    ASSERT_TRUE(policy) << policy.error();
    EXPECT_EQ(policy->size(), 4u);
    EXPECT_FALSE(policy->contains("script-src"));
    EXPECT_EQ(header_text(*policy),
              "connect-src 'self' http://localhost:5167 http://localhost:8000 "
              "http://localhost:8178 https://objects.test https://*.backend.test "
              "https://*.ingest.errors.test wss://*.backend.test; "
              "default-src 'self'; "
              "img-src 'self' asset: https://asset.localhost data:; "
              "style-src 'self' 'unsafe-inline'");
}

TEST(ContentSecurityPolicy, DefaultSettingsGiveAValidPolicy) {
    auto policy = content_security_policy(ServiceDomains{});
    ASSERT_TRUE(policy) << policy.error();
    // With no connect origins, connect-src holds only its eight fixed entries: 'self', three
    // loopback addresses, the endpoint and three wildcards.
    EXPECT_EQ(policy->at("connect-src").size(), 8u);
}

TEST(ContentSecurityPolicy, RefusesSettingsThatWouldAlterTheHeader) {
    struct Case {
        ServiceDomains services;
        const char* message;
    };
    // The cases cover a value carrying ';' and spaces, an empty domain, an empty label, a
    // plain-http endpoint, an endpoint with a path and an endpoint with an empty port.
    const Case cases[] = {
        {{"backend.test; script-src *", "i.test", "https://o.test"},
         "content security policy: invalid backend domain `backend.test; script-src *`"},
        {{"", "i.test", "https://o.test"}, "content security policy: invalid backend domain ``"},
        {{"b.test", "i..test", "https://o.test"},
         "content security policy: invalid error-tracking ingest domain `i..test`"},
        {{"b.test", "i.test", "http://o.test"},
         "content security policy: invalid object-store endpoint `http://o.test`"},
        {{"b.test", "i.test", "https://o.test/path"},
         "content security policy: invalid object-store endpoint `https://o.test/path`"},
        {{"b.test", "i.test", "https://o.test:"},
         "content security policy: invalid object-store endpoint `https://o.test:`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto policy = content_security_policy(c.services);
        ASSERT_FALSE(policy);
        EXPECT_EQ(policy.error(), c.message);
    }
    // A numeric port after the host is accepted.
    EXPECT_TRUE(content_security_policy({"b.test", "i.test", "https://o.test:9000"}));
}

}  // namespace
}  // namespace app_context
