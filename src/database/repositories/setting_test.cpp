#include "database/repositories/setting.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "database/testing/test_db.h"

namespace database::repositories {
namespace {

using database::testing::MemoryCredentialStore;
using database::testing::TestDatabase;
using Repo = SettingsRepository;

TEST(SettingsRepository, ProviderNamesResolveToKeyAccounts) {
    TestDatabase db;
    MemoryCredentialStore keys;
    struct Case {
        const char* provider;
        const char* account;  // null: keyless
    };
    const Case cases[] = {
        {"Claude", "settings:anthropicApiKey"},
        {"CLAUDE", "settings:anthropicApiKey"},
        {"groq", "settings:groqApiKey"},
        {"OpenRouter", "settings:openRouterApiKey"},
        {"openai", "settings:openaiApiKey"},
        {"ollama", "settings:ollamaApiKey"},
        {"Google", "settings:googleApiKey"},
        {"Tessalune", nullptr},
        {"TESSALUNE", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        ASSERT_TRUE(Repo::save_api_key(db.pool(), keys, c.provider, "k").has_value());
        if (c.account) {
            EXPECT_EQ(keys.get(c.account).value(), "k");
            EXPECT_EQ(Repo::get_api_key(db.pool(), keys, c.provider).value(), "k");
            ASSERT_TRUE(Repo::delete_api_key(db.pool(), keys, c.provider).has_value());
            EXPECT_EQ(keys.get(c.account).value(), std::nullopt);
        } else {
            EXPECT_EQ(Repo::get_api_key(db.pool(), keys, c.provider).value(), std::nullopt);
            EXPECT_EQ(keys.size(), 0u);
        }
    }
    for (const char* bad : {"anthropic", "tessalune2", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Repo::get_api_key(db.pool(), keys, bad).error(),
                  std::string("encountered unexpected or invalid data: Invalid provider: ") + bad);
    }
    // Transcription names are matched exactly.
    for (const char* bad : {"ElevenLabs", "LOCALWHISPER"}) {
        EXPECT_EQ(Repo::get_transcript_api_key(db.pool(), keys, bad).error(),
                  std::string("encountered unexpected or invalid data: Invalid provider: ") + bad);
    }
    EXPECT_EQ(Repo::get_transcript_api_key(db.pool(), keys, "parakeet").value(), std::nullopt);
    EXPECT_TRUE(is_keyless_provider("tEsSaLuNe"));
    EXPECT_FALSE(is_keyless_provider("ollama"));
}

TEST(SettingsRepository, SavingAKeyCreatesRowOneWithNullColumn) {
    TestDatabase db;
    MemoryCredentialStore keys;
    ASSERT_TRUE(Repo::save_api_key(db.pool(), keys, "groq", "gsk-1").has_value());
    EXPECT_EQ(db.text("SELECT id || provider || model || whisperModel || "
                      "COALESCE(groqApiKey, 'NULL') AS v FROM settings"),
              "1openaigpt-4o-2024-11-20large-v3NULL");
    auto config = Repo::get_model_config(db.pool(), keys).value();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->groqApiKey, "gsk-1");
    EXPECT_EQ(config->openaiApiKey, std::nullopt);

    ASSERT_TRUE(Repo::save_transcript_api_key(db.pool(), keys, "deepgram", "dg").has_value());
    EXPECT_EQ(db.text("SELECT provider || model || COALESCE(deepgramApiKey, 'NULL') AS v FROM "
                      "transcript_settings"),
              "localWhisperlarge-v3NULL");
    EXPECT_EQ(Repo::get_transcript_config(db.pool(), keys).value()->deepgramApiKey, "dg");
    ASSERT_TRUE(Repo::save_api_key(db.pool(), keys, "openai", "").has_value());
    EXPECT_EQ(Repo::get_api_key(db.pool(), keys, "openai").value(), "");  // empty, not none
}

TEST(SettingsRepository, KeyLeftInColumnIsTakenOver) {
    TestDatabase db;
    MemoryCredentialStore keys;
    db.exec(
        "INSERT INTO settings (id, provider, model, whisperModel, groqApiKey) VALUES "
        "('1', 'groq', 'llama', 'base', 'old-key')");
    keys.fail_writes = true;
    EXPECT_EQ(Repo::get_api_key(db.pool(), keys, "groq").value(), "old-key");
    EXPECT_EQ(db.text("SELECT groqApiKey AS v FROM settings"), "old-key");  // retried later
    keys.fail_writes = false;
    EXPECT_EQ(Repo::get_api_key(db.pool(), keys, "groq").value(), "old-key");
    EXPECT_EQ(db.text("SELECT groqApiKey AS v FROM settings"), std::nullopt);
    EXPECT_EQ(keys.get("settings:groqApiKey").value(), "old-key");
    EXPECT_EQ(Repo::get_api_key(db.pool(), keys, "groq").value(), "old-key");
}

// An unreachable store made every configuration read fail, so a meeting whose provider
// needs no key was never summarised. Reads now go on without the store; writes still fail.
TEST(SettingsRepository, UnreachableStoreFailsWritesButNotReads) {
    TestDatabase db;
    MemoryCredentialStore keys;
    keys.fail_reads = true;
    keys.fail_writes = true;
    db.exec(
        "INSERT INTO settings (id, provider, model, whisperModel, groqApiKey) VALUES "
        "('1', 'tessalune', 'm', 'w', 'old-key');"
        "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'parakeet', 'v3')");
    auto config = Repo::get_model_config(db.pool(), keys);
    ASSERT_TRUE(config.has_value()) << config.error();
    ASSERT_TRUE(config->has_value());
    EXPECT_EQ((*config)->provider, "tessalune");
    EXPECT_EQ((*config)->groqApiKey, "old-key");  // a value left in the column still reads
    EXPECT_EQ((*config)->openaiApiKey, std::nullopt);
    EXPECT_EQ(db.text("SELECT groqApiKey AS v FROM settings"), "old-key");
    EXPECT_EQ(Repo::get_api_key(db.pool(), keys, "openai").value(), std::nullopt);
    auto transcript = Repo::get_transcript_config(db.pool(), keys);
    ASSERT_TRUE(transcript.has_value()) << transcript.error();
    EXPECT_EQ((*transcript)->provider, "parakeet");
    EXPECT_EQ(Repo::get_transcript_api_key(db.pool(), keys, "deepgram").value(), std::nullopt);

    EXPECT_EQ(Repo::save_api_key(db.pool(), keys, "openai", "sk").error(),
              "credential store unavailable: test");
    EXPECT_EQ(Repo::delete_api_key(db.pool(), keys, "groq").error(),
              "credential store unavailable: test");
    EXPECT_EQ(Repo::save_transcript_api_key(db.pool(), keys, "deepgram", "dg").error(),
              "credential store unavailable: test");
    EXPECT_EQ(db.text("SELECT groqApiKey AS v FROM settings"), "old-key");
}

TEST(SettingsRepository, ModelConfigNeverTouchesKeys) {
    TestDatabase db;
    MemoryCredentialStore keys;
    db.exec(
        "INSERT INTO settings (id, provider, model, whisperModel, openaiApiKey, "
        "ollamaEndpoint) VALUES ('1', 'a', 'b', 'c', 'legacy', 'http://x')");
    ASSERT_TRUE(Repo::save_model_config(db.pool(), "ollama", "m", "w", std::nullopt).has_value());
    EXPECT_EQ(db.text("SELECT provider || model || whisperModel || openaiApiKey || "
                      "COALESCE(ollamaEndpoint, 'NULL') AS v FROM settings"),
              "ollamamwlegacyNULL");
    ASSERT_TRUE(Repo::save_transcript_config(db.pool(), "parakeet", "v3").has_value());
    ASSERT_TRUE(Repo::save_transcript_config(db.pool(), "groq", "whisper").has_value());
    EXPECT_EQ(db.count("SELECT count(*) AS n FROM transcript_settings WHERE provider = 'groq'"), 1);
    // Deleting with no row creates nothing.
    TestDatabase empty;
    ASSERT_TRUE(Repo::delete_api_key(empty.pool(), keys, "groq").has_value());
    EXPECT_EQ(empty.count("SELECT count(*) AS n FROM settings"), 0);
}

TEST(SettingsRepository, OtherRowIsReadButItsKeysAreNot) {
    TestDatabase db;
    MemoryCredentialStore keys;
    db.exec(
        "INSERT INTO settings (id, provider, model, whisperModel, groqApiKey) VALUES "
        "('7', 'groq', 'm', 'w', 'secret')");
    auto config = Repo::get_model_config(db.pool(), keys).value();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->id, "7");
    EXPECT_EQ(config->groqApiKey, std::nullopt);
    EXPECT_EQ(Repo::get_model_config(TestDatabase().pool(), keys).value(), std::nullopt);
}

// With the real Secret Service of tests/run-with-keyring.sh: the key lands in the keyring
// and the column stays NULL.
TEST(SettingsRepositoryKeyring, KeysLiveInTheKeyring) {
    if (!std::getenv("MURNAVEL_TEST_KEYRING"))
        GTEST_SKIP() << "no test keyring (run through ctest)";
    TestDatabase db;
    platform::SecretServiceStore keys("test.settings." + db.dir.path().filename().string());
    ASSERT_TRUE(Repo::save_api_key(db.pool(), keys, "claude", "sk-ant-test").has_value());
    EXPECT_EQ(db.text("SELECT anthropicApiKey AS v FROM settings"), std::nullopt);
    EXPECT_EQ(keys.get("settings:anthropicApiKey").value(), "sk-ant-test");
    EXPECT_EQ(Repo::get_model_config(db.pool(), keys).value()->anthropicApiKey, "sk-ant-test");
    ASSERT_TRUE(Repo::delete_api_key(db.pool(), keys, "claude").has_value());
    EXPECT_EQ(Repo::get_api_key(db.pool(), keys, "claude").value(), std::nullopt);
}

TEST(SettingsRepositoryKeyring, NoCredentialStoreMeansNoKeySavedButReadsWork) {
    if (std::getenv("MURNAVEL_TEST_KEYRING")) GTEST_SKIP() << "a keyring is running";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murnavel-test-bus", 1);
    TestDatabase db;
    platform::SecretServiceStore keys("test.settings.none");
    auto saved = Repo::save_api_key(db.pool(), keys, "groq", "gsk-secret");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().rfind("credential store unavailable: ", 0), 0u);
    EXPECT_EQ(saved.error().find("gsk-secret"), std::string::npos);
    // Nothing was written anywhere: no row, so no plain-text fallback either.
    EXPECT_EQ(db.count("SELECT count(*) AS n FROM settings"), 0);

    ASSERT_TRUE(Repo::save_model_config(db.pool(), "tessalune", "m.gguf", "large-v3", std::nullopt)
                    .has_value());
    ASSERT_TRUE(Repo::save_transcript_config(db.pool(), "parakeet", "v3").has_value());
    auto config = Repo::get_model_config(db.pool(), keys);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ((*config)->model, "m.gguf");
    EXPECT_EQ((*config)->groqApiKey, std::nullopt);
    auto transcript = Repo::get_transcript_config(db.pool(), keys);
    ASSERT_TRUE(transcript.has_value()) << transcript.error();
    EXPECT_EQ((*transcript)->provider, "parakeet");
    EXPECT_EQ(Repo::get_api_key(db.pool(), keys, "groq").value(), std::nullopt);
    auto removed = Repo::delete_api_key(db.pool(), keys, "groq");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().rfind("credential store unavailable: ", 0), 0u);
}

}  // namespace
}  // namespace database::repositories
