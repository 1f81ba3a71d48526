#include "transcript_cleaning/commands.h"

#include <gtest/gtest.h>

#include "database/repositories/transcript.h"
#include "summary/service_test_support.h"
#include "transcript_cleaning/prompts.h"

namespace transcript_cleaning::commands {
namespace {

using summary::testing::Bench;

struct Cleaning : Bench {
    Cleaning() { register_commands(harness.table, engine.get()); }
};

TEST(CleaningCommands, ConfigDefaultsAndRoundTrip) {
    Cleaning bench;
    auto fresh = bench.harness.call("api_get_cleaning_config");
    ASSERT_TRUE(fresh.ok) << fresh.value;
    EXPECT_EQ(fresh.value, nlohmann::json::parse(R"({"enabled":true,"model_name":"qwen2.5:3b",
        "batch_size":5,"batch_timeout_seconds":15,"dictionary":[],"context_prompt":""})"));
    nlohmann::json saved = {{"enabled", false},       {"model_name", ""},
                            {"batch_size", 3},        {"batch_timeout_seconds", 9},
                            {"dictionary", {"gRPC"}}, {"context_prompt", "c"}};
    ASSERT_TRUE(bench.harness.call("api_save_cleaning_config", {{"configData", saved}}).ok);
    auto read = bench.harness.call("api_get_cleaning_config").value;
    EXPECT_EQ(read["model_name"], "qwen2.5:3b");
    EXPECT_EQ(read["dictionary"], nlohmann::json({"gRPC"}));
    EXPECT_EQ(read["enabled"], false);
    auto off = bench.harness.call("api_clean_transcript_batch",
                                  {{"request", {{"segments", {{{"index", 0}, {"text", "x"}}}}}}});
    EXPECT_EQ(off.value, nlohmann::json::array());
    auto refused = bench.harness.call("api_reclean_meeting", {{"meetingId", "m"}});
    EXPECT_EQ(refused.value, "Transcript cleaning is disabled");
    EXPECT_TRUE(bench.model->calls().empty());
}

TEST(CleaningCommands, RecleaningBatchesAndWritesEachRow) {
    Cleaning bench;
    const auto id = bench.meeting(true);
    std::vector<database::repositories::TranscriptSegment> segments;
    for (int i = 0; i < 12; ++i) {
        database::repositories::TranscriptSegment segment;
        segment.text = "segment number " + std::string(1, char('a' + i)) + " here";
        segment.timestamp = "00:00";
        segment.audio_start_time = double(i);
        // The first one has no sequence id: it comes last.
        if (i > 0) segment.sequence_id = i;
        segments.push_back(segment);
    }
    ASSERT_TRUE(database::repositories::TranscriptsRepository::add_transcripts_to_meeting(
        bench.pool(), id, segments));
    // The model corrects the first segment of every batch.
    bench.model->set_script([](const std::string&, const std::string& user) -> Result<std::string> {
        auto at = user.find("[0] ");
        auto end = user.find('\n', at);
        std::string text = user.substr(at + 4, end - at - 4);
        text[0] = 'S';
        return nlohmann::json::array(
                   {{{"index", 0}, {"cleaned_text", text}}, {{"index", 9}, {"cleaned_text", "x"}}})
            .dump();
    });
    local_ai::set_cloud_route_active(true);  // a private meeting still cleans locally
    auto count = bench.harness.call("api_reclean_meeting", {{"meetingId", id}, {"language", "en"}});
    ASSERT_TRUE(count.ok) << count.value;
    EXPECT_EQ(count.value, 3);
    auto calls = bench.model->calls();
    ASSERT_EQ(calls.size(), 3u);
    auto lines = [](const std::string& user) {
        return std::count(user.begin(), user.end(), '\n') - 1;
    };
    EXPECT_EQ(lines(calls[0].second), 5);
    EXPECT_EQ(lines(calls[1].second), 5);
    EXPECT_EQ(lines(calls[2].second), 2);
    EXPECT_EQ(calls[0].first, std::string(prompts::kEnglishPrompt));

    auto meeting = database::repositories::MeetingsRepository::get_meeting(bench.pool(), id);
    ASSERT_TRUE(meeting);
    std::map<std::string, std::optional<std::string>> cleaned;
    for (const auto& t : meeting->transcripts) cleaned[t.text] = t.cleaned_text;
    EXPECT_EQ(cleaned["segment number b here"], "Segment number b here");  // sequence 1: first
    EXPECT_EQ(cleaned["segment number g here"], "Segment number g here");  // sixth row
    EXPECT_EQ(cleaned["segment number l here"], "Segment number l here");  // eleventh row
    EXPECT_EQ(cleaned["segment number a here"], std::nullopt);  // last, second in its batch
    EXPECT_EQ(cleaned["segment number c here"], std::nullopt);

    auto korean =
        bench.harness.call("api_reclean_meeting", {{"meetingId", id}, {"language", "ko"}});
    EXPECT_EQ(korean.value, 0);
    EXPECT_EQ(bench.model->calls().size(), 3u);
}

}  // namespace
}  // namespace transcript_cleaning::commands
