#include "database/repositories/transcript.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/repositories/user_notes.h"
#include "database/testing/test_db.h"

namespace database::repositories {
namespace {

using database::testing::TestDatabase;

TranscriptSegment segment(std::string text, std::optional<int64_t> sequence,
                          std::optional<double> start = std::nullopt) {
    TranscriptSegment s;
    s.text = std::move(text);
    s.timestamp = "00:00";
    s.sequence_id = sequence;
    s.audio_start_time = start;
    return s;
}

TEST(TranscriptsRepository, BatchIsAllOrNothingAndResentSegmentsAreSkipped) {
    TestDatabase db;
    db.add_meeting("m");
    EXPECT_EQ(TranscriptsRepository::add_transcripts_to_meeting(db.pool(), "m",
                                                                {segment("a", 1), segment("b", 2)})
                  .value(),
              2u);
    // A batch sent again after its answer was lost: the known sequence ids are skipped and
    // the new ones land, so later saves go on working.
    EXPECT_EQ(TranscriptsRepository::add_transcripts_to_meeting(
                  db.pool(), "m", {segment("a", 1), segment("b", 2), segment("c", 3)})
                  .value(),
              1u);
    EXPECT_EQ(db.count("SELECT count(*) AS n FROM transcripts"), 3);
    // Segments without a sequence id never collide.
    EXPECT_EQ(TranscriptsRepository::add_transcripts_to_meeting(
                  db.pool(), "m", {segment("n", std::nullopt), segment("n", std::nullopt)})
                  .value(),
              2u);
    // Any other failure rolls the whole batch back.
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON transcripts WHEN NEW.transcript = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = TranscriptsRepository::add_transcripts_to_meeting(
        db.pool(), "m", {segment("d", 4), segment("boom", 5)});
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("refused"), std::string::npos);
    EXPECT_EQ(db.count("SELECT count(*) AS n FROM transcripts"), 5);
    EXPECT_EQ(db.count("SELECT count(DISTINCT id) AS n FROM transcripts WHERE id LIKE "
                       "'transcript-%'"),
              5);
    EXPECT_EQ(TranscriptsRepository::add_transcripts_to_meeting(db.pool(), "m", {}).value(), 0u);
    EXPECT_EQ(TranscriptsRepository::add_transcripts_to_meeting(db.pool(), "  ", {segment("x", 9)})
                  .error(),
              "encountered unexpected or invalid data: meeting_id cannot be empty");
    // A segment for a meeting that does not exist is refused by the foreign key.
    EXPECT_FALSE(
        TranscriptsRepository::add_transcripts_to_meeting(db.pool(), "ghost", {segment("x", 1)})
            .has_value());
}

TEST(TranscriptsRepository, SearchIsUnicodeCaseInsensitiveAndLiteral) {
    TestDatabase db;
    db.add_meeting("m");
    ASSERT_TRUE(TranscriptsRepository::add_transcripts_to_meeting(
                    db.pool(), "m",
                    {segment("the budget is fine", 1, 125.9), segment("BUDGET again", 2, 3725.0),
                     segment("abc and 50% off", 3), segment("a_c literally", 4, -3.0)})
                    .has_value());
    auto budget = TranscriptsRepository::search_transcripts(db.pool(), "Budget").value();
    ASSERT_EQ(budget.size(), 2u);
    std::set<std::string> stamps{budget[0].timestamp, budget[1].timestamp};
    EXPECT_EQ(stamps, (std::set<std::string>{"[02:05]", "[62:05]"}));
    EXPECT_EQ(budget[0].id, "m");
    EXPECT_EQ(budget[0].title, "Title m");
    // "_" and "%" match themselves, not any character.
    auto underscore = TranscriptsRepository::search_transcripts(db.pool(), "a_c").value();
    ASSERT_EQ(underscore.size(), 1u);
    EXPECT_EQ(underscore[0].match_context, "a_c literally");
    EXPECT_EQ(underscore[0].timestamp, "[00:00]");
    EXPECT_EQ(TranscriptsRepository::search_transcripts(db.pool(), "50%").value().size(), 1u);
    EXPECT_EQ(TranscriptsRepository::search_transcripts(db.pool(), "%").value().size(), 1u);
    EXPECT_TRUE(TranscriptsRepository::search_transcripts(db.pool(), "   ").value().empty());
    // Non-ASCII capitals fold on both sides.
    ASSERT_TRUE(TranscriptsRepository::add_transcripts_to_meeting(
                    db.pool(), "m", {segment("Über alles", 5), segment("ÉTÉ chaud", 6)})
                    .has_value());
    EXPECT_EQ(TranscriptsRepository::search_transcripts(db.pool(), "über").value().size(), 1u);
    EXPECT_EQ(TranscriptsRepository::search_transcripts(db.pool(), "ÜBER").value().size(), 1u);
    EXPECT_EQ(TranscriptsRepository::search_transcripts(db.pool(), "été").value().size(), 1u);
    auto keys = to_json(budget[0]);
    EXPECT_EQ(keys.begin().key(), "id");
    EXPECT_EQ((++keys.begin()).key(), "title");
    EXPECT_TRUE(keys.contains("matchContext"));
}

TEST(TranscriptsRepository, MatchContextWindows) {
    auto text_with_match_at = [](size_t at, size_t length) {
        std::string text(length, 'x');
        text.replace(at, 3, "KEY");
        return text;
    };
    struct Case {
        size_t match_at;
        size_t length;
        std::string expected;
    };
    const Case cases[] = {
        {50, 400, std::string(50, 'x') + "KEY" + std::string(100, 'x') + "..."},
        {150, 400, "..." + std::string(100, 'x') + "KEY" + std::string(100, 'x') + "..."},
        {100, 400, std::string(100, 'x') + "KEY" + std::string(100, 'x') + "..."},
        {150, 253, "..." + std::string(100, 'x') + "KEY" + std::string(100, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.match_at);
        EXPECT_EQ(TranscriptsRepository::get_match_context(text_with_match_at(c.match_at, c.length),
                                                           "key"),
                  c.expected);
    }
    std::string long_text(300, 'y');
    EXPECT_EQ(TranscriptsRepository::get_match_context(long_text, "zz"), std::string(200, 'y'));

    // Japanese: every boundary falls between characters.
    std::string japanese;
    for (int i = 0; i < 300; ++i) japanese += (i == 150 ? "会" : "議");
    auto context = TranscriptsRepository::get_match_context(japanese, "会");
    std::string expected = "...";
    for (int i = 0; i < 100; ++i) expected += "議";
    expected += "会";
    for (int i = 0; i < 100; ++i) expected += "議";
    expected += "...";
    EXPECT_EQ(context, expected);
}

TEST(TranscriptsRepository, SegmentTimes) {
    EXPECT_EQ(format_segment_time(std::nullopt), "[--:--]");
    EXPECT_EQ(format_segment_time(125.9), "[02:05]");
    EXPECT_EQ(format_segment_time(3725.0), "[62:05]");
    EXPECT_EQ(format_segment_time(-1.5), "[00:00]");
    EXPECT_EQ(format_segment_time(59.999), "[00:59]");
}

TEST(TranscriptsRepository, CleanedTextKeepsRawText) {
    TestDatabase db;
    db.add_meeting("m");
    ASSERT_TRUE(
        TranscriptsRepository::add_transcripts_to_meeting(db.pool(), "m", {segment("raw", 7)})
            .has_value());
    ASSERT_TRUE(TranscriptsRepository::update_transcript_cleaned_text(db.pool(), "m", 7, "Raw.")
                    .has_value());
    ASSERT_TRUE(TranscriptsRepository::update_transcript_cleaned_text(db.pool(), "m", 8, "none")
                    .has_value());
    EXPECT_EQ(db.text("SELECT transcript || '|' || cleaned_text || '|' || "
                      "COALESCE(updated_at, 'null') AS v FROM transcripts"),
              "raw|Raw.|null");
}

TEST(TranscriptChunksRepository, SecondSaveReplacesTheRow) {
    TestDatabase db;
    db.add_meeting("m");
    ASSERT_TRUE(TranscriptChunksRepository::save_transcript_data(db.pool(), "m", "one", "p", "m1",
                                                                 40000, 1000)
                    .has_value());
    ASSERT_TRUE(
        TranscriptChunksRepository::save_transcript_data(db.pool(), "m", "two", "q", "m2", 10, 1)
            .has_value());
    EXPECT_EQ(db.text("SELECT transcript_text || model || model_name || chunk_size || overlap || "
                      "COALESCE(meeting_name, '-') AS v FROM transcript_chunks"),
              "twoqm2101-");
}

TEST(UserNotesRepository, SaveKeepsOneRowAndFirstCreation) {
    TestDatabase db;
    db.add_meeting("m");
    auto none = UserNotesRepository::get_user_notes(db.pool(), "m").value();
    EXPECT_EQ(to_json(none).dump(), R"({"exists":false,"content_json":null,"updated_at":null})");

    auto first = UserNotesRepository::save_user_notes(db.pool(), "m",
                                                      nlohmann::json::parse(R"([{"type": "p"}])"))
                     .value();
    auto id = db.text("SELECT id AS v FROM user_notes").value();
    auto created = db.text("SELECT created_at AS v FROM user_notes").value();
    EXPECT_EQ(created, first);
    auto second =
        UserNotesRepository::save_user_notes(db.pool(), "m", nlohmann::json::array()).value();
    EXPECT_EQ(db.count("SELECT count(*) AS n FROM user_notes"), 1);
    EXPECT_EQ(db.text("SELECT id AS v FROM user_notes"), id);
    EXPECT_EQ(db.text("SELECT created_at AS v FROM user_notes"), created);
    auto read = UserNotesRepository::get_user_notes(db.pool(), "m").value();
    EXPECT_EQ(
        to_json(read).dump(),
        nlohmann::ordered_json(
            {{"exists", true}, {"content_json", nlohmann::json::array()}, {"updated_at", second}})
            .dump());

    db.exec("UPDATE user_notes SET content_json = 'not json'");
    EXPECT_EQ(UserNotesRepository::get_user_notes(db.pool(), "m").value().content_json, "[]");
    EXPECT_FALSE(UserNotesRepository::save_user_notes(db.pool(), "ghost", nlohmann::json::array())
                     .has_value());
    EXPECT_EQ(to_json(SaveUserNotesResponse{"t"}).dump(), R"({"updated_at":"t"})");
}

}  // namespace
}  // namespace database::repositories
