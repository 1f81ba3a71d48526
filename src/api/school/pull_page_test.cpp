// The pulled page's reader: shapes, defaults and the exact rejection texts.
#include "api/school/pull_page.h"

#include <gtest/gtest.h>

#include "api/school/test_support.h"
#include "json/parse_strict.h"

namespace api::school {
namespace {

using nlohmann::json;

// The rejection as the interface receives it, the body handed over as written.
std::string rejection(testing::SchoolHarness& s, const std::string& body) {
    std::promise<ipc::Reply> reply;
    ipc::Call call;
    call.command = "school_sync_import";
    auto parsed = ::json::parse_strict(body);
    if (parsed) {
        call.args = std::make_shared<const json>(std::move(*parsed));
        call.text = std::make_shared<const std::string>(body);
    } else {
        call.args_error = parsed.error();
    }
    call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
    s.h.table.dispatch(std::move(call), s.h.app);
    auto answer = reply.get_future().get();
    EXPECT_FALSE(answer.ok) << body;
    return json::parse(answer.json).get<std::string>();
}

Result<SchoolSyncPullData> read(const std::string& text) {
    return read_pull_page(::json::parse_strict_ordered(text).value());
}

const std::string kClass =
    R"({"id":"c1","folder_id":"f1","name":"Chem","starts_on":"a","ends_on":"b",)"
    R"("weekly_slots":"[]","reminder_minutes_before":10})";

TEST(PullPage, DefaultsAndShapes) {
    auto empty = read("{}").value();
    EXPECT_TRUE(empty.schools.empty() && empty.folders.empty() && empty.class_alarm_log.empty());
    EXPECT_FALSE(empty.server_time);
    EXPECT_FALSE(empty.has_more);
    EXPECT_FALSE(read(R"({"server_time":null,"unknown":[1,{}]})")->server_time);

    auto nine = read(R"([[],[],[],[],[],[],[],[],"2026-01-01T00:00:00Z"])").value();
    EXPECT_EQ(nine.server_time, "2026-01-01T00:00:00Z");
    EXPECT_FALSE(nine.has_more);

    auto school = read(R"({"schools":[["s1","Oxford","oxford",null,null,"GB",null,null,null]]})");
    ASSERT_TRUE(school) << school.error();
    EXPECT_EQ(school->schools[0].country, "GB");
    EXPECT_FALSE(school->schools[0].verified_at);

    auto row = read(R"({"classes":[)" + kClass + "]}").value();
    EXPECT_EQ(row.classes[0].reminder_minutes_before, 10);
    EXPECT_FALSE(row.classes[0].created_at);
    EXPECT_FALSE(row.classes[0].updated_at);

    auto folder =
        read(R"({"folders":[{"id":"f","name":"n","tag":"t"},["g","n","u",3,null,null,null]]})");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->folders[0].position, 0);
    EXPECT_EQ(folder->folders[1].position, 3);
}

TEST(PullPage, RejectionTextsAsTheInterfaceReceivesThem) {
    testing::SchoolHarness s;
    const std::string prefix = "invalid args `data` for command `school_sync_import`: ";
    auto cls = [](const std::string& members) {
        return R"({"data":{"classes":[{"id":"c1","folder_id":"f1","name":"Chem","starts_on":"a",)"
               R"("ends_on":"b",)" +
               members + "}]}}";
    };
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {R"({})", "command school_sync_import missing required key data"},
        {R"({"data":{"has_more":null}})", "invalid type: null, expected a boolean"},
        {R"({"data":{"schools":null}})", "invalid type: null, expected a sequence"},
        {cls(R"("weekly_slots":[],"reminder_minutes_before":1)"),
         "invalid type: sequence, expected a string"},
        {cls(R"("weekly_slots":"[]")"), "missing field `reminder_minutes_before`"},
        {cls(R"("weekly_slots":"[]","reminder_minutes_before":3000000000)"),
         "invalid value: integer `3000000000`, expected i32"},
        {R"({"data":{"class_exceptions":[{"id":"e","class_id":"c","original_date":"d","kind":"cancel","slot_index":1.5}]}})",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"data":{"class_alarm_log":[{"id":"a","occurrence_date":"d"}]}})",
         "missing field `class_id`"},
        {R"({"data":{"folders":["f"]}})", "invalid type: string \"f\", expected struct PullFolder"},
        {R"({"data":{"folders":[{"id":"f","name":"n","tag":"t","position":null}]}})",
         "invalid type: null, expected i32"},
        {R"({"data":{"classes":[null]}})", "invalid type: null, expected struct PullClass"},
        {R"({"data":[[],[],[],[],[],[],[],[]]})",
         "invalid length 8, expected struct SchoolSyncPullData with 10 elements"},
        {R"({"data":[[],[],[],[],[],[],[],[],null,false,1]})",
         "invalid length 11, expected fewer elements in array"},
        {R"({"data":{"classes":[["c","f","n",null,null,null,"a","b","[]",1,null,null,null]]}})",
         "invalid length 14, expected struct PullClass with 17 elements"},
        {R"({"data":"page"})", "invalid type: string \"page\", expected struct SchoolSyncPullData"},
        // The member written first is named, whichever sorts first.
        {R"({"data":{"schools":null,"has_more":1}})", "invalid type: null, expected a sequence"},
        {R"({"data":{"has_more":1,"schools":null}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"data":{"schools":[],"schools":[]}})", "duplicate field `schools`"},
    };
    for (const auto& c : cases) EXPECT_EQ(rejection(s, c.body), prefix + c.message) << c.body;
}

TEST(PullPage, OneBadRowAmongManyRejectsThePageAndImportsNothing) {
    testing::SchoolHarness s;
    json schools = json::array();
    for (int i = 0; i < 1000; ++i)
        schools.push_back(
            {{"id", "s" + std::to_string(i)}, {"name", "N"}, {"normalized_name", "n"}});
    schools[500].erase("name");
    const std::string text = s.fails("school_sync_import", {{"data", {{"schools", schools}}}});
    EXPECT_EQ(text, "invalid args `data` for command `school_sync_import`: missing field `name`");
    EXPECT_EQ(s.count("SELECT COUNT(*) AS n FROM schools"), 0);
}

}  // namespace
}  // namespace api::school
