#include "summary/templates/lecture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace summary::templates::lecture {
namespace {

TEST(LectureResponse, SplitsBlocks) {
    auto [markdown, doc] = parse_lecture_response(
        R"(<markdown> # L </markdown><json>{"title":"L","topic":"T"}</json>)");
    EXPECT_EQ(markdown, "# L");
    ASSERT_TRUE(doc);
    EXPECT_EQ(write_lecture_json(*doc).dump(),
              R"({"title":"L","topic":"T","key_concepts":[],"definitions":[],"examples_given":[],)"
              R"("homework_assignments":[],"readings_assigned":[],"exam_topics_mentioned":[],)"
              R"("questions_to_review":[]})");

    const std::string no_markdown = "  intro <json>{\"title\":\"L\",\"topic\":\"T\"}</json>\n";
    auto whole = parse_lecture_response(no_markdown);
    EXPECT_EQ(whole.first, "intro <json>{\"title\":\"L\",\"topic\":\"T\"}</json>");
    EXPECT_TRUE(whole.second);
    EXPECT_EQ(parse_lecture_response("<markdown>open only").first, "<markdown>open only");
    EXPECT_EQ(parse_lecture_response("<markdown></markdown>").first, "");
    EXPECT_FALSE(extract_tag("<json >x</json>", "json"));
}

TEST(LectureResponse, DocumentReadingRules) {
    struct Case {
        std::string block;
        bool present;
    };
    const Case cases[] = {
        {R"({"title":"L","topic":"T","difficulty":3,"key_concepts":[{"term":"a","explanation":"b","x":1}]})",
         true},
        {"```json\n{\"title\":\"L\",\"topic\":\"T\"}\n```", false},
        {R"({"title":"L","topic":"T","key_concepts":null})", false},
        {R"({"topic":"T"})", false},
        {R"({"title":"L"})", false},
        {R"({"title":null,"topic":"T"})", false},
        {R"({"title":"L","title":"M","topic":"T"})", false},
        {R"(x {"title":"L","topic":"T"})", false},
        {R"({"title":"L","topic":"T"} x)", false},
        {R"({"title":"L","topic":"T","examples_given":[null]})", false},
        {R"({"title":"L","topic":"T","readings_assigned":[{"citation":"c","optional":null}]})",
         false},
        {R"({"title":"L","topic":"T","questions_to_review":["</json>"]})", false},
    };
    for (const auto& c : cases) {
        auto [markdown, doc] = parse_lecture_response("<json>" + c.block + "</json>");
        EXPECT_EQ(doc.has_value(), c.present) << c.block;
    }
}

TEST(LectureResponse, OptionalFieldsRoundTrip) {
    auto [_, doc] = parse_lecture_response(
        R"(<json>{"title":"L","topic":"T","homework_assignments":[{"description":"d","due_date_hint":null},)"
        R"({"description":"e"},{"description":"f","due_date_hint":"Friday"}],)"
        R"("readings_assigned":[{"citation":"c"},["d",true]]}</json>)");
    ASSERT_TRUE(doc);
    auto written = write_lecture_json(*doc);
    EXPECT_EQ(
        written["homework_assignments"].dump(),
        R"([{"description":"d","due_date_hint":null},{"description":"e","due_date_hint":null},)"
        R"({"description":"f","due_date_hint":"Friday"}])");
    EXPECT_EQ(written["readings_assigned"].dump(),
              R"([{"citation":"c","optional":false},{"citation":"d","optional":true}])");
    auto again = read_lecture_json(nlohmann::json::parse(written.dump()));
    ASSERT_TRUE(again);
    EXPECT_EQ(write_lecture_json(*again), written);
}

}  // namespace
}  // namespace summary::templates::lecture
