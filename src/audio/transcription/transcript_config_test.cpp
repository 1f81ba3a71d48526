#include "audio/transcription/transcript_config.h"

#include <gtest/gtest.h>

#include "database/testing/test_db.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/test_paths.h"

namespace audio::transcription {
namespace {

using nlohmann::json;

// What the settings screen saves through the meeting library is what the transcription
// service reads, key included.
TEST(TranscriptConfigReader, ReadsWhatTheSettingsScreenSaves) {
    testing_support::TempDir folder;
    testing_support::CommandHarness h;
    h.states.manage<platform::CredentialStore>(
        std::make_shared<database::testing::MemoryCredentialStore>());
    api::register_commands(h.table);

    auto before = runtime::block_on(api_get_transcript_config(h.app));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "Database is not ready");

    auto state = h.open_database(folder.path());
    auto exec = [&](const std::string& sql) {
        auto connection = state->db_manager.pool().acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(sql));
    };
    exec("DELETE FROM transcript_settings");

    struct Case {
        const char* name;
        json save;  // provider, model, apiKey; null: nothing saved
        std::string provider, model;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"nothing stored", nullptr, "localWhisper", "large-v3", std::nullopt},
        {"a chosen Whisper model",
         {{"provider", "localWhisper"}, {"model", "small"}, {"apiKey", nullptr}},
         "localWhisper",
         "small",
         std::nullopt},
        {"a cloud provider with its key",
         {{"provider", "deepgram"}, {"model", "nova-2"}, {"apiKey", "dg-key"}},
         "deepgram",
         "nova-2",
         "dg-key"},
        {"a later save without a key keeps the stored one",
         {{"provider", "deepgram"}, {"model", "nova-3"}, {"apiKey", ""}},
         "deepgram",
         "nova-3",
         "dg-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.save.is_null()) {
            ASSERT_TRUE(h.call("api_save_transcript_config", c.save).ok);
        }
        auto config = runtime::block_on(api_get_transcript_config(h.app));
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->provider, c.provider);
        EXPECT_EQ(config->model, c.model);
        EXPECT_EQ(config->api_key, c.key);
    }

    // A row the library would refuse reads as its error, the same as the settings command.
    exec("UPDATE transcript_settings SET provider = 'whisper'");
    auto unknown = runtime::block_on(api_get_transcript_config(h.app));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(json(unknown.error()), h.call("api_get_transcript_config").value);
}

}  // namespace
}  // namespace audio::transcription
