/*
 * Tests EnumReader on a three-variant Timeout with one data variant. The tests check each accepted
 * tagged form and the exact error for each refused one. They also check the list wording for small
 * plain string enumerations and a data conversion that fails on its own.
 */
#include "json/enum_reader.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct Timeout {
    enum class Tag { Never, Seconds, Default } tag = Tag::Default;
    std::uint64_t seconds = 0;
    bool operator==(const Timeout&) const = default;
};

// Built once as a function-local static and shared by every test; the order given here is the
// order listed in unknown-variant errors.
const json::EnumReader<Timeout>& timeout_reader() {
    using Tag = Timeout::Tag;
    static const auto reader = json::EnumReader<Timeout>()
                                   .unit("Never", Timeout{Tag::Never})
                                   .data<std::uint64_t>("Seconds",
                                                        [](std::uint64_t s) {
                                                            return Timeout{Tag::Seconds, s};
                                                        })
                                   .unit("Default", Timeout{Tag::Default});
    return reader;
}

TEST(JsonEnumReader, ReadsExternallyTaggedForms) {
    using Tag = Timeout::Tag;
    struct Case {
        const char* text;
        Timeout value;
    };
    const Case cases[] = {
        {R"("Never")", {Tag::Never}},
        {R"({"Never": null})", {Tag::Never}},
        {R"("Default")", {Tag::Default}},
        {R"({"Seconds": 10})", {Tag::Seconds, 10}},
        {R"({"Seconds": 0})", {Tag::Seconds, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = timeout_reader().read(nlohmann::json::parse(c.text));
        // Streams the error text into the failure message.
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.value);
    }
}

// Bare "Seconds" fails in require_data, but {"Seconds": null} passes it because data is present,
// then fails as a u64. Names match case-sensitively, so "never" is unknown.
TEST(JsonEnumReader, RefusesOtherForms) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"("never")", "unknown variant `never`, expected one of `Never`, `Seconds`, `Default`"},
        {R"({"Minutes": 1})",
         "unknown variant `Minutes`, expected one of `Never`, `Seconds`, `Default`"},
        // The name is checked before the data.
        {R"({"Bogus": [1]})",
         "unknown variant `Bogus`, expected one of `Never`, `Seconds`, `Default`"},
        {R"({"Never": 5})", "invalid type: integer `5`, expected unit"},
        {R"({"Never": {}})", "invalid type: map, expected unit"},
        {R"("Seconds")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Seconds": null})", "invalid type: null, expected u64"},
        {R"({"Seconds": "10"})", R"(invalid type: string "10", expected u64)"},
        {R"({"Seconds": -1})", "invalid value: integer `-1`, expected u64"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"Never": null, "Default": null})",
         "invalid value: map, expected map with a single key"},
        {"5", "invalid type: integer `5`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {R"(["Never"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = timeout_reader().read(nlohmann::json::parse(c.text));
        // ASSERT ends this iteration before error() is read from a result that succeeded.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// The expected list is worded by count: one name alone, two joined by "or", three or more after
// "one of".
TEST(JsonEnumReader, PlainStringEnumerationNamesItsVariants) {
    enum class Level { Low, High };
    auto two = json::EnumReader<Level>().unit("low", Level::Low).unit("high", Level::High);
    EXPECT_EQ(two.read(nlohmann::json("high")).value(), Level::High);
    EXPECT_EQ(two.read(nlohmann::json("High")).error(),
              "unknown variant `High`, expected `low` or `high`");
    auto one = json::EnumReader<Level>().unit("low", Level::Low);
    EXPECT_EQ(one.read(nlohmann::json("x")).error(), "unknown variant `x`, expected `low`");
}

// make returns Result<int>, so its own error text reaches the caller unchanged.
TEST(JsonEnumReader, DataConversionMayFail) {
    auto reader =
        json::EnumReader<int>().data<std::int64_t>("Even", [](std::int64_t n) -> Result<int> {
            if (n % 2 != 0) return error("odd number");
            return static_cast<int>(n);
        });
    EXPECT_EQ(reader.read(nlohmann::json::parse(R"({"Even": 4})")).value(), 4);
    EXPECT_EQ(reader.read(nlohmann::json::parse(R"({"Even": 3})")).error(), "odd number");
}

}  // namespace
