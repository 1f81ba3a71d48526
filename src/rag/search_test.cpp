#include "rag/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "database/pool.h"
#include "rag/embeddings.h"
#include "rag/test_support.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"

namespace rag::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SearchTokenize, LowerCasedWordsWithoutStopWords) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"Q3 budget-review: what's next?", {"q3", "budget", "review", "next"}},
        {"Don't STOP", {"don", "stop"}},
        {"it\u2019s the end", {"end"}},
        {"\u00c9 \u00c9T\u00c9 x_y", {"\u00e9", "\u00e9t\u00e9"}},  // "x" and "y" are too short
        {"budget budget\u3000plan", {"budget", "budget", "plan"}},
        {"the a an of", {}},
        // ASCII-only text and text with a non-ASCII letter go different ways to lower case.
        {"Budget\tPLAN\r\nQ3\v\fNext THE", {"budget", "plan", "q3", "next"}},
        {"Budget\tPLAN\r\nQ3 \u00c9t\u00e9 THE", {"budget", "plan", "q3", "\u00e9t\u00e9"}},
        {"ab\xff"
         "cd ok",
         {"ab\ufffd"
          "cd",
          "ok"}},  // an invalid byte reads as U+FFFD
        {"x\u00a0yz\u2019s", {"yz"}},
        {"there ours hiss shoulder should", {"there", "ours", "hiss", "shoulder"}},  // near misses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenize(c.text), c.tokens);
    }
}

std::vector<database::models::MeetingChunk> rows(std::vector<std::string> texts) {
    std::vector<database::models::MeetingChunk> out;
    for (auto& t : texts) out.push_back({.text_content = t});
    return out;
}

TEST(SearchBm25, ScoresFollowTheFormula) {
    const auto three = rows({"alpha beta", "gamma delta", "epsilon zeta"});
    EXPECT_NEAR(compute_bm25({"alpha"}, "alpha beta", three, 1.5f, 0.75f), 0.32905f, 1e-5);
    EXPECT_NEAR(compute_bm25({"alpha"}, "alpha beta", rows({"alpha beta"}), 1.5f, 0.75f), 0.12575f,
                1e-5);
    EXPECT_NEAR(compute_bm25({"alpha", "alpha"}, "alpha beta", three, 1.5f, 0.75f),
                1.96166f / 3.96166f, 1e-5);
    EXPECT_EQ(compute_bm25({"omega"}, "alpha beta", three, 1.5f, 0.75f), 0.0f);
    EXPECT_EQ(compute_bm25({}, "alpha beta", three, 1.5f, 0.75f), 0.0f);
}

// A unit vector whose dot product with the unit vector `q` is `similarity`.
std::vector<float> at_similarity(const std::vector<float>& q, float similarity) {
    std::vector<float> other(q.size(), 0.0f);
    other[0] = 1.0f;
    float along = q[0];
    float norm = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        other[i] -= along * q[i];
        norm += other[i] * other[i];
    }
    const float side = std::sqrt(1.0f - similarity * similarity);
    std::vector<float> out(q.size());
    for (size_t i = 0; i < q.size(); ++i)
        out[i] = similarity * q[i] + side * other[i] / std::sqrt(norm);
    return out;
}

TEST(SearchMeeting, RanksFiltersAndSkipsUnreadableEmbeddings) {
    testing_support::rag::EngineEnv env;
    env.install(768);
    testing_support::TempDir data;
    testing_support::CommandHarness harness;
    auto state = harness.open_database(data.path());
    const database::Pool& pool = state->db_manager.pool();
    auto exec = [&](const std::string& sql) {
        auto done = pool.acquire().value()->execute_batch(sql);
        ASSERT_TRUE(done.has_value()) << done.error();
    };
    exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'c', 'u')");
    const std::string query = "budget plan";
    auto q = runtime::block_on(
        embeddings::generate_single_embedding_onnx(query, std::string(embeddings::kQueryPrefix)));
    ASSERT_TRUE(q) << q.error();
    auto insert = [&](int index, const std::string& text, std::optional<std::vector<std::byte>> e) {
        auto connection = pool.acquire().value();
        auto done = connection->execute(
            "INSERT INTO meeting_chunks (id, meeting_id, chunk_index, text_content, embedding, "
            "created_at) VALUES (?1, 'm', ?2, ?3, ?4, 'c')",
            "c" + std::to_string(index), int64_t{index}, text, e);
        ASSERT_TRUE(done.has_value()) << done.error();
    };
    auto at = [&](float s) { return embeddings::serialize_embedding(at_similarity(*q, s)); };
    insert(0, "the team", at(0.6f));
    insert(1, "the budget", at(0.6f));
    insert(2, "unrelated", at(0.3f));
    insert(3, "best match", at(0.9f));
    insert(4, "budget plan budget", std::nullopt);   // never returned
    insert(5, "short", std::vector<std::byte>(10));  // unreadable
    insert(6, "other model", embeddings::serialize_embedding(std::vector<float>(384, 0.05f)));
    insert(7, "tied", at(0.6f));

    SearchConfig vector_only;
    vector_only.hybrid = false;
    vector_only.top_k = 3;
    auto plain = runtime::block_on(search_meeting(pool, "m", query, vector_only));
    ASSERT_TRUE(plain) << plain.error();
    std::vector<std::string> ids;
    for (const auto& r : *plain) {
        ids.push_back(r.chunk.id);
        EXPECT_EQ(r.bm25_score, 0.0f);
        EXPECT_EQ(r.score, r.vector_score);
    }
    EXPECT_THAT(ids, ElementsAre("c3", "c0", "c1"));  // ties keep chunk order
    EXPECT_NEAR((*plain)[0].vector_score, 0.9f, 1e-4);

    auto hybrid = runtime::block_on(search_meeting(pool, "m", query, SearchConfig{}));
    ASSERT_TRUE(hybrid) << hybrid.error();
    ASSERT_EQ(hybrid->size(), 4u);  // 0.3 × 0.5 falls under the threshold
    // The keyword lifts "the budget" (0.6) over the best vector match (0.9, no keyword).
    EXPECT_EQ((*hybrid)[0].chunk.id, "c1");
    EXPECT_EQ((*hybrid)[1].chunk.id, "c3");
    EXPECT_GT((*hybrid)[0].bm25_score, 0.3f);
    EXPECT_EQ((*hybrid)[1].bm25_score, 0.0f);
    EXPECT_NEAR((*hybrid)[0].score,
                0.5f * (*hybrid)[0].vector_score + 0.5f * (*hybrid)[0].bm25_score, 1e-6);

    auto none = runtime::block_on(search_meeting(pool, "nothing", query, std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_THAT(*none, IsEmpty());
}

}  // namespace
}  // namespace rag::search
