// Retrieval through the whole path: five meetings written as transcripts, chunked and embedded
// through the commands, searched with questions that say the same thing in other words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "rag/rag_commands.h"
#include "rag/search.h"
#include "rag/test_support.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"

namespace rag::search {
namespace {

using nlohmann::json;

// Each topic's words share one direction in the model's embedding table. The transcripts use
// the first two, the questions only the others, so no question shares a keyword with its
// passage.
const std::vector<std::vector<std::string>> kTopics = {
    {"budget", "funding", "money", "spend"},
    {"hiring", "recruiting", "candidates", "interviews"},
    {"launch", "release", "ship", "rollout"},
    {"customer", "client", "buyer", "purchaser"},
    {"office", "workspace", "desk", "building"},
    {"security", "breach", "password", "vulnerability"},
    {"marketing", "campaign", "advert", "promotion"},
    {"travel", "flight", "trip", "hotel"},
    {"training", "course", "workshop", "lesson"},
    {"server", "database", "outage", "downtime"},
};
const std::vector<std::string> kFiller = {
    "the",  "team",  "said",  "we",    "will",   "next",  "week",  "talk", "about", "and",
    "then", "after", "lunch", "maybe", "people", "agree", "good",  "idea", "later", "today",
    "much", "how",   "did",   "our",   "get",    "any",   "news",  "for",  "is",    "there",
    "what", "when",  "who",   "was",   "on",     "more",  "plans", "of",   "a",     "to"};
// Stop words around two synonyms: the questions' only tokens occur in no transcript.
std::string question(size_t topic) {
    const char* forms[] = {"what was the {} and the {}?", "how did the {} and {} do?",
                           "which {} and {} is it?"};
    return fmt::format(fmt::runtime(forms[topic % 3]), kTopics[topic][2], kTopics[topic][3]);
}

json recall_tokenizer() {
    json vocab = json::object();
    for (const char* t :
         {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "search", "_", "query", ":", ".", "?", ","})
        vocab[t] = vocab.size();
    for (const auto& topic : kTopics)
        for (const auto& w : topic) vocab[w] = vocab.size();
    for (const auto& w : kFiller)
        if (!vocab.contains(w)) vocab[w] = vocab.size();
    return {{"normalizer", {{"type", "BertNormalizer"}}},
            {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
            {"post_processor",
             {{"type", "BertProcessing"}, {"sep", {"[SEP]", 3}}, {"cls", {"[CLS]", 2}}}},
            {"model", {{"type", "WordPiece"}, {"vocab", vocab}}}};
}

// A filler sentence of about 150 bytes, different for each seed.
std::string filler(size_t seed) {
    std::string out;
    for (size_t i = 0; out.size() < 150; ++i) {
        if (!out.empty()) out += ' ';
        out += kFiller[(seed * 7 + i * 13) % kFiller.size()];
    }
    return out + ".";
}

TEST(Recall, ParaphrasedQuestionsFindTheirPassage) {
    testing_support::rag::EngineEnv env;
    const json tokenizer = recall_tokenizer();
    json topics = json::object();
    for (size_t t = 0; t < kTopics.size(); ++t)
        for (const auto& w : kTopics[t])
            topics[std::to_string(tokenizer["model"]["vocab"][w].get<int>())] = t;
    env.install(768, {2, 3}, topics, tokenizer);

    testing_support::TempDir data;
    testing_support::CommandHarness harness;
    auto state = harness.open_database(data.path());
    rag::register_commands(harness.table);
    const database::Pool& pool = state->db_manager.pool();
    auto exec = [&](const std::string& sql) {
        auto done = pool.acquire().value()->execute_batch(sql);
        ASSERT_TRUE(done.has_value()) << done.error();
    };
    // Meeting m holds topics 2m and 2m+1: segment 5 speaks of the first, segment 14 of the
    // second, the other eighteen are filler.
    for (size_t m = 0; m < 5; ++m) {
        exec(
            fmt::format("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                        "('m{}', 't', 'c', 'u')",
                        m));
        for (size_t s = 0; s < 20; ++s) {
            std::string text = filler(m * 20 + s);
            for (size_t which : {0u, 1u}) {
                if (s != (which == 0 ? 5u : 14u)) continue;
                const auto& words = kTopics[2 * m + which];
                text = fmt::format(
                    "we will talk about the {} and the {} next week, the {} "
                    "plans.",
                    words[0], words[1], words[0]);
            }
            exec(
                fmt::format("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, "
                            "audio_start_time) VALUES ('m{}-{}', 'm{}', '{}', 't', {})",
                            m, s, m, text, s));
        }
        auto indexed = harness.call("rag_reindex_meeting", {{"meetingId", fmt::format("m{}", m)}});
        ASSERT_TRUE(indexed.ok) << indexed.value;
        ASSERT_GT(indexed.value["embeddingsCreated"].get<int>(), 2);
    }

    for (size_t t = 0; t < kTopics.size(); ++t) {
        SCOPED_TRACE(question(t));
        const std::string meeting = fmt::format("m{}", t / 2);
        EXPECT_EQ(tokenize(question(t)), (std::vector<std::string>{kTopics[t][2], kTopics[t][3]}));
        auto found = runtime::block_on(search_meeting(pool, meeting, question(t), SearchConfig{}));
        ASSERT_TRUE(found) << found.error();
        ASSERT_FALSE(found->empty());
        const std::string passage = "the " + kTopics[t][0] + " and the " + kTopics[t][1];
        EXPECT_NE(found->front().chunk.text_content.find(passage), std::string::npos);
        bool hit = false;
        for (const auto& r : *found) {
            EXPECT_EQ(r.chunk.meeting_id, meeting);
            if (r.chunk.text_content.find(passage) != std::string::npos) {
                hit = true;
                EXPECT_EQ(r.bm25_score, 0.0f);  // keywords alone do not find it
            }
        }
        EXPECT_TRUE(hit);
    }
}

}  // namespace
}  // namespace rag::search
