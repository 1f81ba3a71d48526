#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/test_paths.h"

namespace platform {
namespace {

// Runs against a real gnome-keyring daemon that tests/run-with-keyring.sh starts in a
// private D-Bus session; outside it the round trip is skipped.
bool keyring_available() {
    return std::getenv("MURNAVEL_TEST_KEYRING") != nullptr;
}

std::string unique_service() {
    testing_support::TempDir dir;  // a random name
    return "test." + dir.path().filename().string();
}

TEST(SecretServiceStore, RoundTripReplaceAndRemove) {
    if (!keyring_available()) GTEST_SKIP() << "no test keyring (run through ctest)";
    SecretServiceStore store(unique_service());
    EXPECT_EQ(store.get("settings:groqApiKey").value(), std::nullopt);
    ASSERT_TRUE(store.set("settings:groqApiKey", "gsk-first").has_value());
    ASSERT_TRUE(store.set("settings:groqApiKey", "gsk-second").has_value());
    ASSERT_TRUE(store.set("settings:openaiApiKey", "").has_value());
    EXPECT_EQ(store.get("settings:groqApiKey").value(), "gsk-second");
    EXPECT_EQ(store.get("settings:openaiApiKey").value(), "");  // empty is a stored key
    ASSERT_TRUE(store.remove("settings:groqApiKey").has_value());
    ASSERT_TRUE(store.remove("settings:groqApiKey").has_value());  // already gone: no error
    EXPECT_EQ(store.get("settings:groqApiKey").value(), std::nullopt);
    EXPECT_EQ(store.get("settings:openaiApiKey").value(), "");
}

TEST(SecretServiceStore, WithoutSessionBusSavingFailsClearly) {
    if (keyring_available()) GTEST_SKIP() << "a keyring is running";
    // Point libsecret at a bus that does not exist.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murnavel-test-bus", 1);
    SecretServiceStore store(unique_service());
    auto saved = store.set("settings:groqApiKey", "gsk-secret-value");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().rfind("credential store unavailable: ", 0), 0u) << saved.error();
    EXPECT_EQ(saved.error().find("gsk-secret-value"), std::string::npos);
}

}  // namespace
}  // namespace platform
