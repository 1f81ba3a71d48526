#include "rag/chunking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "database/pool.h"
#include "database/repositories/meeting_chunks.h"
#include "rag/rag_commands.h"
#include "testing/command_harness.h"
#include "testing/test_paths.h"

namespace rag::chunking {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A sentence of exactly `n` bytes with no white space inside.
std::string sentence(size_t n, char fill = 'x') {
    return std::string(n - 1, fill) + ".";
}

std::string words(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) {
        if (!out.empty()) out += ' ';
        out += fmt::format("w{:04}", i);
    }
    return out;
}

TEST(SplitIntoSentences, TerminatorsCloseOnlyBeforeWhiteSpace) {
    struct Case {
        std::string text;
        std::vector<std::string> sentences;
    };
    const std::vector<Case> cases = {
        {"It costs 3.5 euros. Next", {"It costs 3.5 euros.", "Next"}},
        {"Really?! Yes", {"Really?!", "Yes"}},
        {"Dr. Smith arrived. He sat.", {"Dr.", "Smith arrived.", "He sat."}},
        {"One.\u00a0Two.\u3000Three", {"One.", "Two.", "Three"}},
        {"a line\nwithout end. next", {"a line\nwithout end.", "next"}},
        {"  padded.   \n ", {"padded."}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_into_sentences(c.text), c.sentences);
    }
}

TEST(ChunkText, PacksSentencesWithCarriedOverlap) {
    const ChunkConfig config;
    const std::string a = sentence(500, 'a'), b = sentence(150, 'b'), c = sentence(100, 'c'),
                      d = sentence(400, 'd');
    const std::string s1 = sentence(500, 's'), p = sentence(112, 'p'), q = sentence(112, 'q'),
                      l = sentence(900, 'l');
    const std::string w900 = std::string(900 - 5, 'y') + " tail";  // words, 900 bytes
    const std::string big(1000, 'z');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases = {
        {"900 bytes stay one chunk", "  " + w900 + "\n", {w900}},
        {"901 bytes are split", w900 + "s", {std::string(900 - 5, 'y'), "tails"}},
        {"A B C then C D", a + " " + b + " " + c + " " + d, {a + " " + b + " " + c, c + " " + d}},
        {"a carried pair before a 900-byte sentence makes 1,126 bytes",
         s1 + " " + p + " " + q + " " + l,
         {s1 + " " + p + " " + q, p + " " + q + " " + l}},
        {"a long sentence splits by words with a word window",
         words(1, 200),
         {words(1, 150), words(114, 200)}},
        {"a 1,000-byte word takes the window of the piece before and leaves none",
         words(1, 100) + " " + big + " " + words(101, 110),
         {words(1, 100), words(64, 100) + " " + big, words(101, 110)}},
        {"white space only", " \n\t ", {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(chunk_text(t.text, config), t.chunks);
    }
    const auto tall = chunk_text(s1 + " " + p + " " + q + " " + l, config);
    ASSERT_EQ(tall.size(), 2u);
    EXPECT_EQ(tall[1].size(), 1126u);
}

TEST(ChunkMetadata, OffsetsFollowLengthsAndOverlap) {
    const std::vector<std::string> chunks = {std::string(880, 'a'), std::string(860, 'b'),
                                             std::string(300, 'c'), std::string(7, 'd')};
    EXPECT_THAT(chunk_metadata(chunks, ChunkConfig{}),
                ElementsAre(R"({"char_start":0,"char_end":880,"token_count_estimate":220})",
                            R"({"char_start":656,"char_end":1516,"token_count_estimate":215})",
                            R"({"char_start":1292,"char_end":1592,"token_count_estimate":75})",
                            R"({"char_start":1368,"char_end":1375,"token_count_estimate":1})"));
}

struct Fixture {
    testing_support::TempDir dir;
    testing_support::CommandHarness harness;
    std::shared_ptr<database::AppState> state = harness.open_database(dir.path());
    Fixture() { rag::register_commands(harness.table); }
    const database::Pool& pool() { return state->db_manager.pool(); }
    void exec(const std::string& sql) {
        auto connection = pool().acquire().value();
        auto done = connection->execute_batch(sql);
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    void meeting(const std::string& id, const std::string& speaker_names = "NULL") {
        exec("INSERT INTO meetings (id, title, created_at, updated_at, speaker_names) VALUES ('" +
             id + "', 't', '2026-01-01', '2026-01-01', " + speaker_names + ")");
    }
    void segment(const std::string& meeting, int order, const std::string& speaker,
                 const std::string& text) {
        exec(
            fmt::format("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, "
                        "audio_start_time, speaker_id) VALUES ('{}-{}', '{}', '{}', 't', {}, {})",
                        meeting, order, meeting, text, order, speaker));
    }
    std::vector<database::models::MeetingChunk> chunks(const std::string& meeting) {
        return database::repositories::MeetingChunksRepository::get_meeting_chunks(pool(), meeting)
            .value();
    }
};

TEST(FetchTranscriptText, PrefersLabelsThenTheFullTranscriptThenSegments) {
    Fixture f;
    f.meeting("labelled", R"('{"spk1": "Ana"}')");
    f.segment("labelled", 2, "NULL", "bare line");
    f.segment("labelled", 1, "'spk1'", "hello");
    f.exec(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
        "created_at) VALUES ('labelled', 'ignored', 'm', 'm', 't')");
    EXPECT_EQ(fetch_transcript_text(f.pool(), "labelled").value(), "Ana: hello\nbare line");

    f.meeting("full");
    f.segment("full", 1, "NULL", "one");
    f.exec(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
        "created_at) VALUES ('full', 'the stored text', 'm', 'm', 't')");
    EXPECT_EQ(fetch_transcript_text(f.pool(), "full").value(), "the stored text");

    f.meeting("plain");
    f.segment("plain", 2, "'  '", "two");
    f.segment("plain", 1, "NULL", " one");
    EXPECT_EQ(fetch_transcript_text(f.pool(), "plain").value(), " one two");

    f.meeting("none");
    EXPECT_EQ(fetch_transcript_text(f.pool(), "none").error(),
              "no rows returned by a query that expected to return at least one row");
}

TEST(ChunkCommands, ChunkAndReportIndexStatus) {
    Fixture f;
    f.meeting("m1");
    f.segment("m1", 1, "NULL", sentence(600, 'a'));
    f.segment("m1", 2, "NULL", sentence(600, 'b'));
    auto made = f.harness.call("rag_chunk_meeting", {{"meetingId", "m1"}});
    ASSERT_TRUE(made.ok) << made.value;
    EXPECT_EQ(made.text, R"({"chunksCreated":2,"meetingId":"m1"})");
    const auto rows = f.chunks("m1");
    ASSERT_EQ(rows.size(), 2u);
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    for (const auto& row : rows) {
        EXPECT_TRUE(std::regex_match(row.id, uuid)) << row.id;
        EXPECT_TRUE(std::regex_match(row.created_at, time)) << row.created_at;
        EXPECT_EQ(row.created_at, rows[0].created_at);
        EXPECT_FALSE(row.embedding);
    }
    EXPECT_EQ(rows[1].metadata, R"({"char_start":376,"char_end":976,"token_count_estimate":150})");

    EXPECT_EQ(f.harness.call("rag_check_meeting_indexed", {{"meetingId", "m1"}}).text,
              R"({"isIndexed":false,"hasChunks":true,"hasEmbeddings":false,"chunkCount":2})");
    f.exec("UPDATE meeting_chunks SET embedding = x'0000803f' WHERE chunk_index = 0");
    EXPECT_EQ(f.harness.call("rag_check_meeting_indexed", {{"meetingId", "m1"}}).text,
              R"({"isIndexed":false,"hasChunks":true,"hasEmbeddings":true,"chunkCount":2})");
    f.exec("UPDATE meeting_chunks SET embedding = x'0000803f'");
    EXPECT_EQ(f.harness.call("rag_check_meeting_indexed", {{"meetingId", "m1"}}).text,
              R"({"isIndexed":true,"hasChunks":true,"hasEmbeddings":true,"chunkCount":2})");
    EXPECT_EQ(f.harness.call("rag_check_meeting_indexed", {{"meetingId", "other"}}).text,
              R"({"isIndexed":false,"hasChunks":false,"hasEmbeddings":false,"chunkCount":0})");
}

TEST(ChunkCommands, EmptyAndMissingTranscripts) {
    Fixture f;
    f.meeting("m1");
    f.exec(
        "INSERT INTO meeting_chunks (id, meeting_id, chunk_index, text_content, created_at) "
        "VALUES ('old', 'm1', 0, 'kept', 't')");
    // An empty stored transcript: nothing written, the old chunk stays.
    f.exec(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
        "created_at) VALUES ('m1', '', 'm', 'm', 't')");
    EXPECT_EQ(f.harness.call("rag_chunk_meeting", {{"meetingId", "m1"}}).text,
              R"({"chunksCreated":0,"meetingId":"m1"})");
    EXPECT_EQ(f.chunks("m1").size(), 1u);
    // White space only: the old chunks go.
    f.exec("UPDATE transcript_chunks SET transcript_text = '  ' WHERE meeting_id = 'm1'");
    EXPECT_EQ(f.harness.call("rag_chunk_meeting", {{"meetingId", "m1"}}).text,
              R"({"chunksCreated":0,"meetingId":"m1"})");
    EXPECT_TRUE(f.chunks("m1").empty());

    auto missing = f.harness.call("rag_chunk_meeting", {{"meetingId", "nowhere"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "Failed to chunk meeting: no rows returned by a query that expected "
              "to return at least one row");
    auto blank = f.harness.call("rag_check_meeting_indexed", {{"meetingId", "  "}});
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.value,
              "Failed to check meeting status: encountered unexpected or invalid "
              "data: meeting_id cannot be empty");
}

}  // namespace
}  // namespace rag::chunking
