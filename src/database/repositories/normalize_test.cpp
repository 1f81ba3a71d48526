#include "database/repositories/normalize.h"

#include <gtest/gtest.h>

#include <string>

namespace database::repositories::normalize {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(Normalize, GenericKeys) {
    const Case cases[] = {
        {" O'Brien, Mary-Jane ", "obrien mary jane"},
        {"O\u2019Brien", "o brien"},  // the typographic apostrophe splits
        {"Dr. A.B.C. Smith", "dr abc smith"},
        {"Art & Design: Intro (Fall)", "art design intro fall"},
        {"Caf\u00e9  M\u00fcller", "caf\u00e9 m\u00fcller"},
        {"3.14 Pi", "314 pi"},
        {"Mary_Jane", "mary jane"},
        {"...", ""},
        {"---", ""},
        {"&", ""},
        {"", ""},
        {" \t\n\u3000", ""},
        {"cafe\u0301", "cafe"},          // a combining mark is no letter
        {"\u0130stanbul", "i stanbul"},  // İ lower-cases to i + U+0307
        {"\u00a0non\u00a0breaking\u00a0", "non breaking"},
        {"tab\there", "tab here"},
        {"line\r\nbreak\u2028here", "line break here"},
        {"\u039f\u0394\u039f\u03a3 \u03a3\u039f\u03a6\u039f\u03a3",
         "\u03bf\u03b4\u03bf\u03c2 \u03c3\u03bf\u03c6\u03bf\u03c2"},
        {"\u5317\u4eac \u0661\u0662 \u2163 \u00bd", "\u5317\u4eac \u0661\u0662 \u2173 \u00bd"},
        {"\xff"
         "a",
         "a"},  // a bad byte reads as U+FFFD, a symbol
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_generic(c.input), c.expected);
    }
}

TEST(Normalize, SchoolNameKeysStripStackedPrefixes) {
    const Case cases[] = {
        {"The University of Oxford", "oxford"},
        {"Universidad del Valle", "valle"},
        {"Universidad de Chile", "chile"},
        {"Universidad Nacional", "nacional"},
        {"Universita degli Studi di Milano", "studi di milano"},
        {"Universita di Bologna", "bologna"},
        {"Universit\u00e0 degli Studi di Milano", "universit\u00e0 degli studi di milano"},
        {"Universit\u00e9 de Montr\u00e9al", "montr\u00e9al"},
        {"Universit\u00e9 Laval", "laval"},
        {"Universite Laval", "universite laval"},
        {"Universit\u00e4t Wien", "wien"},
        {"Universitat de Barcelona", "de barcelona"},
        {"The College of William & Mary", "william mary"},
        {"College of the Holy Cross", "holy cross"},
        {"St. John's College", "st johns college"},
        {"University College London", "university college london"},
        {"London University College", "london university college"},
        {"The the School", "school"},
        {"UNIVERSITY-OF-TORONTO", "toronto"},
        {"the", "the"},
        {"university", "university"},
        {"college of", "college of"},
        {"University of", "university of"},
        {"...", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_school_name(c.input), c.expected);
    }
}

TEST(Normalize, CourseCodeKeys) {
    const Case cases[] = {
        {"cs 101", "CS101"},
        {"CS 101", "CS101"},
        {"cs101", "CS101"},
        {"CHEM-101a", "CHEM101A"},
        {"Math 2.1", "MATH21"},
        {"Stra\u00dfe-1", "STRASSE1"},  // one code point becomes two
        {"\u00e9co 2", "\u00c9CO2"},
        {"e\u0301co", "ECO"},
        {" \u00a0", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_course_code(c.input), c.expected);
    }
}

}  // namespace
}  // namespace database::repositories::normalize
