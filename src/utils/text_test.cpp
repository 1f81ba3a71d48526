#include "utils/text.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "utils/uuid.h"

namespace {

TEST(Text, RepairReplacesEachBrokenSequenceOnce) {
    const struct {
        const char* name;
        std::string_view text;
        std::string_view repaired;
    } cases[] = {
        {"stray byte",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"cut 3-byte sequence",
         "\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut at the end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
        {"valid 4-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utils::to_valid_utf8(c.text), c.repaired);
    }
}

TEST(Text, BlankAndLowerFollowUnicode) {
    EXPECT_TRUE(utils::is_blank(""));
    EXPECT_TRUE(utils::is_blank(" \t\u00a0\u3000\n"));
    EXPECT_FALSE(utils::is_blank(" x "));
    EXPECT_FALSE(utils::is_blank("\xFF"));  // broken bytes are not space
    EXPECT_EQ(utils::to_lower_unicode("ÄRGER Σ İ"), "ärger σ i̇");
    EXPECT_EQ(utils::trim("\xFF a \xFF"), "\xFF a \xFF");
}

TEST(Uuid, IsAFreshVersionFourUuid) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = utils::new_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
