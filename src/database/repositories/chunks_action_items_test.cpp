#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/repositories/action_item.h"
#include "database/repositories/meeting_chunks.h"
#include "database/testing/test_db.h"

namespace database::repositories {
namespace {

using database::testing::TestDatabase;

models::MeetingChunk chunk(std::string meeting, int64_t index, std::string id = "") {
    models::MeetingChunk c;
    c.id = id.empty() ? meeting + "-" + std::to_string(index) : id;
    c.meeting_id = std::move(meeting);
    c.chunk_index = index;
    c.text_content = "text " + std::to_string(index);
    c.created_at = "2026-03-10T00:00:00+00:00";
    return c;
}

std::vector<int64_t> indexes(const std::vector<models::MeetingChunk>& chunks) {
    std::vector<int64_t> out;
    for (const auto& c : chunks) out.push_back(c.chunk_index);
    return out;
}

TEST(MeetingChunksRepository, SetsAreReplacedWholeOrNotAtAll) {
    TestDatabase db;
    db.add_meeting("m");
    std::vector<models::MeetingChunk> five;
    for (int i = 4; i >= 0; --i) five.push_back(chunk("m", i));
    ASSERT_TRUE(MeetingChunksRepository::save_meeting_chunks(db.pool(), "m", five).has_value());
    EXPECT_EQ(indexes(MeetingChunksRepository::get_meeting_chunks(db.pool(), "m").value()),
              (std::vector<int64_t>{0, 1, 2, 3, 4}));

    auto failed = MeetingChunksRepository::save_meeting_chunks(
        db.pool(), "m", {chunk("m", 0, "x"), chunk("m", 1, "y"), chunk("m", 1, "z")});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(indexes(MeetingChunksRepository::get_meeting_chunks(db.pool(), "m").value()).size(),
              5u);

    ASSERT_TRUE(MeetingChunksRepository::save_meeting_chunks(
                    db.pool(), "m", {chunk("m", 0), chunk("m", 1), chunk("m", 2)})
                    .has_value());
    EXPECT_EQ(indexes(MeetingChunksRepository::get_meeting_chunks(db.pool(), "m").value()).size(),
              3u);
    ASSERT_TRUE(MeetingChunksRepository::save_meeting_chunks(db.pool(), "m", {}).has_value());
    EXPECT_TRUE(MeetingChunksRepository::get_meeting_chunks(db.pool(), "m").value().empty());

    const std::string empty_id =
        "encountered unexpected or invalid data: meeting_id cannot be empty";
    EXPECT_EQ(MeetingChunksRepository::save_meeting_chunks(db.pool(), "  ", {}).error(), empty_id);
    EXPECT_EQ(MeetingChunksRepository::get_meeting_chunks(db.pool(), " ").error(), empty_id);
}

TEST(MeetingChunksRepository, EmbeddingsRoundTrip) {
    TestDatabase db;
    db.add_meeting("m");
    auto with = chunk("m", 0);
    with.embedding = std::vector<std::byte>(768 * 4, std::byte{0x3f});
    with.embedding_model = "nomic-embed-text-v1.5";
    with.embedding_dimensions = 768;
    with.metadata = R"({"char_start":0})";
    auto without = chunk("m", 1);
    ASSERT_TRUE(
        MeetingChunksRepository::save_meeting_chunks(db.pool(), "m", {with, without}).has_value());
    auto read = MeetingChunksRepository::get_meeting_chunks(db.pool(), "m").value();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].embedding->size(), 3072u);
    EXPECT_EQ(read[0].embedding_dimensions, 768);
    EXPECT_EQ(read[0].metadata, with.metadata);
    EXPECT_FALSE(read[1].embedding.has_value());
    EXPECT_FALSE(read[1].embedding_model.has_value());
    EXPECT_FALSE(read[1].embedding_dimensions.has_value());
}

std::vector<std::string> ids_of(const std::vector<models::ActionItemModel>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

TEST(ActionItemsRepository, OrderingByDueDatePriorityAndSortOrder) {
    TestDatabase db;
    db.add_meeting("m");
    db.exec(
        "INSERT INTO action_items (id, meeting_id, text, priority, sort_order, is_completed, "
        "due_date, created_at) VALUES "
        "('late-low', 'm', 't', 'low', 0, 0, '2026-03-10', '2026-01-01 00:00:01'),"
        "('late-high', 'm', 't', 'high', 5, 0, '2026-03-10', '2026-01-01 00:00:02'),"
        "('overdue', 'm', 't', 'weird', 1, 0, '2026-03-09', '2026-01-01 00:00:03'),"
        "('done', 'm', 't', 'high', 0, 1, '2026-03-09', '2026-01-01 00:00:04'),"
        "('future', 'm', 't', 'medium', 2, 0, '2026-03-11', '2026-01-01 00:00:05'),"
        "('undated', 'm', 't', 'medium', 0, 0, NULL, '2026-01-01 00:00:06')");
    EXPECT_EQ(ids_of(ActionItemsRepository::get_due_items(db.pool(), "2026-03-10").value()),
              (std::vector<std::string>{"overdue", "late-high", "late-low"}));
    EXPECT_EQ(ids_of(ActionItemsRepository::get_all_open(db.pool()).value()),
              (std::vector<std::string>{"late-high", "undated", "future", "overdue", "late-low"}));
    EXPECT_EQ(ids_of(ActionItemsRepository::get_by_meeting(db.pool(), "m").value()),
              (std::vector<std::string>{"late-high", "undated", "overdue", "future", "late-low",
                                        "done"}));
    EXPECT_EQ(ActionItemsRepository::get_open_count(db.pool()).value(), 5);
    EXPECT_EQ(ActionItemsRepository::get_open_count(TestDatabase().pool()).value(), 0);
}

TEST(ActionItemsRepository, BatchInsertIsAllOrNothing) {
    TestDatabase db;
    db.add_meeting("m");
    auto ids = ActionItemsRepository::insert_batch(
                   db.pool(), "m", {{"b", "low", 2}, {"a", "low", 1}, {"c", "high", 3}})
                   .value();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
    for (const auto& id : ids) EXPECT_EQ(id.rfind("ai-", 0), 0u);
    auto listed = ActionItemsRepository::get_by_meeting(db.pool(), "m").value();
    EXPECT_EQ(ids_of(listed), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
    // A meeting that does not exist fails the batch and stores nothing.
    EXPECT_FALSE(
        ActionItemsRepository::insert_batch(db.pool(), "ghost", {{"x", "low", 0}}).has_value());
    EXPECT_EQ(db.count("SELECT count(*) AS n FROM action_items"), 3);
    EXPECT_TRUE(ActionItemsRepository::insert_batch(db.pool(), "m", {}).value().empty());
}

TEST(ActionItemsRepository, SingleItemsAndExtractionState) {
    TestDatabase db;
    db.add_meeting("m");
    auto item =
        ActionItemsRepository::insert_one(db.pool(), std::nullopt, "Call Dana", "high").value();
    EXPECT_EQ(item.meeting_id, std::nullopt);
    EXPECT_EQ(item.created_at.size(), 19u);  // SQLite's form
    auto json = models::to_json(item);
    EXPECT_EQ(json["sortOrder"], 0);
    EXPECT_EQ(json["createdAt"], item.created_at);
    EXPECT_TRUE(json["meetingId"].is_null());
    EXPECT_EQ(json.begin().key(), "id");

    ASSERT_TRUE(ActionItemsRepository::set_due_date(db.pool(), item.id, "2026-04-01").has_value());
    ASSERT_TRUE(ActionItemsRepository::set_due_date(db.pool(), item.id, std::nullopt).has_value());
    EXPECT_EQ(db.text("SELECT due_date AS v FROM action_items"), std::nullopt);
    ASSERT_TRUE(ActionItemsRepository::remove(db.pool(), item.id).has_value());
    ASSERT_TRUE(ActionItemsRepository::remove(db.pool(), item.id).has_value());

    ASSERT_TRUE(
        ActionItemsRepository::update_extraction_failed(db.pool(), "m", "boom").has_value());
    EXPECT_EQ(db.count("SELECT count(*) AS n FROM action_item_extractions"), 0);
    db.exec(
        "INSERT INTO action_item_extractions (meeting_id, status, raw_result, item_count) "
        "VALUES ('m', 'running', 'raw', 2)");
    ASSERT_TRUE(
        ActionItemsRepository::update_extraction_failed(db.pool(), "m", "boom").has_value());
    auto failed = ActionItemsRepository::get_extraction(db.pool(), "m").value().value();
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.raw_result, "raw");
    EXPECT_EQ(failed.item_count, 2);
    ASSERT_TRUE(
        ActionItemsRepository::update_extraction_completed(db.pool(), "m", "new", 4).has_value());
    auto done = ActionItemsRepository::get_extraction(db.pool(), "m").value().value();
    EXPECT_EQ(done.status, "completed");
    EXPECT_EQ(done.item_count, 4);
}

}  // namespace
}  // namespace database::repositories
