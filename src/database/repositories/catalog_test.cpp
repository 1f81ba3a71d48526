#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/repositories/course.h"
#include "database/repositories/instructor.h"
#include "database/repositories/normalize.h"
#include "database/repositories/school.h"
#include "database/repositories/term.h"
#include "database/testing/test_db.h"

namespace database::repositories {
namespace {

using database::testing::TestDatabase;

constexpr const char* kForeignKeyFailed =
    "error returned from database: (code: 787) FOREIGN KEY constraint failed";

NewSchool school(const std::string& name, std::optional<std::string> country = std::nullopt) {
    NewSchool s;
    s.name = name;
    s.country = std::move(country);
    return s;
}

// A school row with a chosen id, time and merge pointer.
void put_school(TestDatabase& db, const std::string& id, const std::string& name,
                const std::string& created_at, const std::string& merged_into = "NULL",
                const std::string& country = "NULL") {
    db.exec(
        "INSERT INTO schools (id, name, normalized_name, country, created_at, updated_at, "
        "merged_into_id) VALUES ('" +
        id + "', '" + name + "', '" + normalize::normalize_school_name(name) + "', " + country +
        ", '" + created_at + "', '" + created_at + "', " + merged_into + ")");
}

std::vector<std::string> names(const std::vector<models::SchoolModel>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

TEST(SchoolRepository, FindsByKeyAndCountryRules) {
    TestDatabase db;
    const auto oxford = SchoolRepository::create_or_find(db.pool(), school("Oxford", "GB")).value();
    EXPECT_EQ(oxford.source, "user");
    EXPECT_FALSE(oxford.verified_at);
    EXPECT_FALSE(oxford.merged_into_id);
    EXPECT_EQ(oxford.id.rfind("school-", 0), 0u);

    struct Case {
        const char* name;
        std::optional<std::string> country;
        bool same;
    };
    const Case cases[] = {
        {"The University of Oxford", "GB", true},
        {"oxford", std::nullopt, true},  // no country finds any country
        {"Oxford", "US", false},
        {"Oxford", "gb", false},  // compared exactly
    };
    for (const auto& c : cases) {
        const auto found = SchoolRepository::create_or_find(db.pool(), school(c.name, c.country));
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->id == oxford.id, c.same) << c.name << " " << c.country.value_or("-");
        if (c.same) {
            EXPECT_EQ(found->name, "Oxford");  // found rows are not changed
        }
    }
    // A school without a country is found by any country.
    const auto plain = SchoolRepository::create_or_find(db.pool(), school("Plain College")).value();
    EXPECT_EQ(SchoolRepository::create_or_find(db.pool(), school("plain college", "FR"))->id,
              plain.id);
}

TEST(SchoolRepository, OldestOfTwoAndMergePointers) {
    TestDatabase db;
    put_school(db, "school-new", "Twin", "2026-02-01T00:00:00+00:00");
    put_school(db, "school-old", "Twin", "2025-02-01T00:00:00+00:00");
    EXPECT_EQ(SchoolRepository::create_or_find(db.pool(), school("twin"))->id, "school-old");

    put_school(db, "school-a", "Alpha", "2025-01-01T00:00:00+00:00", "'school-b'");
    put_school(db, "school-b", "Beta", "2025-01-01T00:00:00+00:00");
    EXPECT_EQ(SchoolRepository::create_or_find(db.pool(), school("alpha"))->id, "school-b");
    put_school(db, "school-c", "Gamma", "2025-01-01T00:00:00+00:00", "'school-missing'");
    EXPECT_EQ(SchoolRepository::create_or_find(db.pool(), school("gamma"))->id, "school-c");
}

TEST(SchoolRepository, MergeChainStopsAfterFiftyHopsWithOneWarning) {
    for (int length : {50, 60}) {
        TestDatabase db;
        for (int i = 0; i <= length; ++i) {
            const std::string next =
                i < length ? "'chain-" + std::to_string(i + 1) + "'" : std::string("NULL");
            put_school(db, "chain-" + std::to_string(i), i == 0 ? "Start" : "Link",
                       "2025-01-01T00:00:00+00:00", next);
        }
        ::testing::internal::CaptureStdout();
        const auto found = SchoolRepository::create_or_find(db.pool(), school("start")).value();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(found.id, "chain-50") << length;
        const std::string warning = "resolve_canonical hit MAX_MERGED_INTO_DEPTH for school id=";
        EXPECT_EQ(out.find(warning), out.rfind(warning));
        EXPECT_NE(out.find(warning + "chain-50"), std::string::npos) << out;
    }
}

TEST(SchoolRepository, ListsByByteOrderWithLimitsAndPatterns) {
    TestDatabase db;
    for (const char* name : {"b School", "The University of Oxford", "École Polytechnique",
                             "Abc Institute", "...", "axc"}) {
        ASSERT_TRUE(SchoolRepository::create_or_find(db.pool(), school(name)));
    }
    auto list = [&](std::optional<std::string> q, int64_t limit = 20) {
        return names(SchoolRepository::list_schools(db.pool(), q, limit).value());
    };
    EXPECT_EQ(list(std::nullopt),
              (std::vector<std::string>{"...", "Abc Institute", "The University of Oxford", "axc",
                                        "b School", "École Polytechnique"}));
    EXPECT_TRUE(list(std::nullopt, 0).empty());
    EXPECT_EQ(list(std::nullopt, -1).size(), 6u);
    EXPECT_EQ(list(std::nullopt, 2).size(), 2u);
    EXPECT_EQ(list("   ").size(), 6u);
    EXPECT_EQ(list("--").size(), 6u);  // key pattern "%%"
    EXPECT_EQ(list("oxford"), std::vector<std::string>{"The University of Oxford"});
    EXPECT_TRUE(list("uni of oxford").empty());
    EXPECT_EQ(list("école"), std::vector<std::string>{"École Polytechnique"});
    EXPECT_EQ(list("a_c"), (std::vector<std::string>{"Abc Institute", "axc"}));
}

TEST(TermRepository, CreateOrFindAndListOrder) {
    TestDatabase db;
    const auto s = SchoolRepository::create_or_find(db.pool(), school("Oxford")).value();
    auto term = [&](const std::string& label, std::optional<std::string> starts) {
        NewTerm t{s.id, label, "semester", std::nullopt, std::move(starts), std::nullopt};
        return TermRepository::create_or_find(db.pool(), t);
    };
    const auto fall = term("Fall 2025", "2025-09-01").value();
    EXPECT_EQ(term("Fall 2025", std::nullopt)->id, fall.id);
    EXPECT_NE(term("fall 2025", std::nullopt)->id, fall.id);
    ASSERT_TRUE(term("Spring 2026", "2026-01-10"));
    ASSERT_TRUE(term("B undated", std::nullopt));
    std::vector<std::string> labels;
    const auto terms = TermRepository::list_terms(db.pool(), s.id, std::nullopt, 20).value();
    for (const auto& t : terms) labels.push_back(t.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Spring 2026", "Fall 2025", "B undated", "fall 2025"}));
    EXPECT_EQ(TermRepository::list_terms(db.pool(), s.id, std::string(" FALL "), 20)->size(), 2u);
    EXPECT_TRUE(TermRepository::list_terms(db.pool(), "school-none", std::nullopt, 20)->empty());

    NewTerm orphan{"school-none", "X", "other", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(TermRepository::create_or_find(db.pool(), orphan).error(), kForeignKeyFailed);
    const auto json = to_json(fall);
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_EQ(json["updated_at"], json["created_at"]);
    EXPECT_EQ(json["created_at"].get<std::string>().back(), 'Z');
}

TEST(CourseRepository, CodesBeforeTitles) {
    TestDatabase db;
    const auto s = SchoolRepository::create_or_find(db.pool(), school("Oxford")).value();
    const auto other = SchoolRepository::create_or_find(db.pool(), school("Cambridge")).value();
    using Opt = std::optional<std::string>;
    auto course = [&](const std::string& sid, Opt code, Opt title, Opt dept = std::nullopt) {
        return CourseRepository::create_or_find(db.pool(), sid, code, title, dept);
    };
    const auto chem = course(s.id, "chem-101", std::nullopt, "Chemistry").value();
    EXPECT_EQ(chem.normalized_code, "CHEM101");
    EXPECT_EQ(course(s.id, "CHEM 101", std::nullopt, "Other")->id, chem.id);
    EXPECT_EQ(course(s.id, "Chem101", std::nullopt)->department, "Chemistry");
    EXPECT_NE(course(other.id, "CHEM 101", std::nullopt)->id, chem.id);

    const auto organic = course(s.id, std::nullopt, "Organic Chemistry I").value();
    EXPECT_EQ(course(s.id, std::nullopt, "organic  chemistry i.")->id, organic.id);
    // A new code makes a new course even when the title is taken.
    const auto coded = course(s.id, "CHEM 201", "Organic Chemistry I").value();
    EXPECT_NE(coded.id, organic.id);
    // A title-only call finds a course that has a code too.
    const auto botany = course(s.id, "BIO 1", "Botany").value();
    EXPECT_EQ(course(s.id, std::nullopt, "botany")->id, botany.id);

    const auto empty = course(s.id, "", std::nullopt).value();
    EXPECT_EQ(empty.normalized_code, "");
    EXPECT_EQ(course(s.id, "--", std::nullopt)->id, empty.id);

    EXPECT_EQ(course(s.id, std::nullopt, std::nullopt).error(),
              "encountered unexpected or invalid data: Course requires at least one of code or "
              "title");
    EXPECT_EQ(course("school-none", "X1", std::nullopt).error(), kForeignKeyFailed);
}

TEST(CourseRepository, ListOrderAndSearch) {
    TestDatabase db;
    const auto s = SchoolRepository::create_or_find(db.pool(), school("Oxford")).value();
    using Opt = std::optional<std::string>;
    for (auto [code, title] :
         std::vector<std::pair<Opt, Opt>>{{"b100", std::nullopt},
                                          {"A200", std::nullopt},
                                          {std::nullopt, "Biology"},
                                          {"CHEM 101", std::nullopt},
                                          {std::nullopt, "Organic Chemistry I"}}) {
        ASSERT_TRUE(CourseRepository::create_or_find(db.pool(), s.id, code, title, std::nullopt));
    }
    auto list = [&](Opt q, int64_t limit = 20) {
        std::vector<std::string> out;
        const auto rows = CourseRepository::list_courses(db.pool(), s.id, q, limit).value();
        for (const auto& c : rows) out.push_back(c.code.value_or(c.title.value_or("")));
        return out;
    };
    EXPECT_EQ(list(std::nullopt), (std::vector<std::string>{"A200", "Biology", "CHEM 101",
                                                            "Organic Chemistry I", "b100"}));
    EXPECT_EQ(list("chem"), (std::vector<std::string>{"CHEM 101", "Organic Chemistry I"}));
    EXPECT_EQ(list("chem101"), std::vector<std::string>{"CHEM 101"});
    EXPECT_EQ(list("--"), (std::vector<std::string>{"A200", "CHEM 101", "b100"}));
    EXPECT_TRUE(list(std::nullopt, 0).empty());
    EXPECT_EQ(list(std::nullopt, -1).size(), 5u);
    EXPECT_TRUE(CourseRepository::list_courses(db.pool(), "nope", std::nullopt, 20)->empty());
}

TEST(InstructorRepository, NormalisedNamesOldestFirstAndSearch) {
    TestDatabase db;
    const auto s = SchoolRepository::create_or_find(db.pool(), school("Oxford")).value();
    const auto smith =
        InstructorRepository::create_or_find(db.pool(), s.id, "Dr. Smith", std::nullopt).value();
    const auto again = InstructorRepository::create_or_find(db.pool(), s.id, "dr smith",
                                                            std::string("s@example.org"));
    EXPECT_EQ(again->id, smith.id);
    EXPECT_FALSE(again->email);  // a found row is not changed
    db.exec(
        "INSERT INTO instructors (id, school_id, name, normalized_name, created_at) VALUES "
        "('instructor-older', '" +
        s.id + "', 'DR SMITH', 'dr smith', '2020-01-01T00:00:00+00:00')");
    EXPECT_EQ(InstructorRepository::create_or_find(db.pool(), s.id, "Dr Smith", std::nullopt)->id,
              "instructor-older");
    const auto blank =
        InstructorRepository::create_or_find(db.pool(), s.id, "", std::nullopt).value();
    EXPECT_EQ(InstructorRepository::create_or_find(db.pool(), s.id, "?!", std::nullopt)->id,
              blank.id);
    ASSERT_TRUE(InstructorRepository::create_or_find(db.pool(), s.id, "Abc Jones", std::nullopt));

    auto count = [&](std::optional<std::string> q, int64_t limit = 20) {
        return InstructorRepository::list_instructors(db.pool(), s.id, q, limit)->size();
    };
    EXPECT_EQ(count(std::nullopt), 4u);
    EXPECT_EQ(count("?!"), 4u);  // name pattern "%%"
    EXPECT_EQ(count("smith"), 2u);
    EXPECT_EQ(count("a_c"), 1u);
    EXPECT_EQ(count(std::nullopt, 0), 0u);
    EXPECT_EQ(InstructorRepository::create_or_find(db.pool(), "nope", "X", std::nullopt).error(),
              kForeignKeyFailed);
}

}  // namespace
}  // namespace database::repositories
