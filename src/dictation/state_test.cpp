#include "dictation/state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dictation {
namespace {

TEST(PhaseTable, EveryPairMatchesTheTable) {
    using P = Phase;
    using I = PhaseInput;
    const std::optional<P> none;
    struct Row {
        P from;
        std::optional<P> start, stop, cancel, finish, fail, reset;
    };
    const Row rows[] = {
        {P::Idle, P::Listening, none, none, none, P::Error, none},
        {P::Listening, none, P::Correcting, P::Idle, P::Done, P::Error, none},
        {P::Correcting, none, none, P::Idle, P::Done, P::Error, none},
        {P::Done, P::Listening, none, P::Idle, none, P::Error, P::Idle},
        {P::Error, P::Listening, none, P::Idle, none, P::Error, P::Idle},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(phase_name(row.from)));
        EXPECT_EQ(next_phase(row.from, I::Start), row.start);
        EXPECT_EQ(next_phase(row.from, I::Stop), row.stop);
        EXPECT_EQ(next_phase(row.from, I::Cancel), row.cancel);
        EXPECT_EQ(next_phase(row.from, I::Finish), row.finish);
        EXPECT_EQ(next_phase(row.from, I::Fail), row.fail);
        EXPECT_EQ(next_phase(row.from, I::Reset), row.reset);
    }
}

TEST(Payloads, KeysInOrderAndAbsentOnesLeftOut) {
    struct Case {
        nlohmann::ordered_json value;
        std::string expected;
    };
    const Case cases[] = {
        {to_json(StatePayload{Phase::Idle, std::nullopt, std::nullopt, true}),
         R"({"state":"idle","enabled":true})"},
        {to_json(StatePayload{Phase::Done, std::nullopt, true, true}),
         R"({"state":"done","raw_fallback":true,"enabled":true})"},
        {to_json(StatePayload{Phase::Error, ErrorKind::Offline, std::nullopt, false}),
         R"({"state":"error","error_kind":"offline","enabled":false})"},
        {to_json(PartialPayload{"he said \"hi\"", true}),
         R"({"text":"he said \"hi\"","is_final_segment":true})"},
        {to_json(DonePayload{"x", false, true, std::nullopt}),
         R"({"text":"x","raw_fallback":false,"injected":true})"},
        {to_json(DonePayload{"x", true, false, LatencyMs{12, 34}}),
         R"({"text":"x","raw_fallback":true,"injected":false,"latency_ms":{"stt":12,"cleanup":34}})"},
        {to_json(ErrorPayload{ErrorKind::SignedOut, std::nullopt}), R"({"kind":"signed_out"})"},
        {to_json(ErrorPayload{ErrorKind::MicPermission, "busy"}),
         R"({"kind":"mic_permission","detail":"busy"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.expected);
}

TEST(ServerErrorCode, OnlyTheExactUpstreamCodeIsOffline) {
    EXPECT_EQ(map_server_error_code("UPSTREAM_UNAVAILABLE"), ErrorKind::Offline);
    EXPECT_EQ(map_server_error_code("upstream_unavailable"), std::nullopt);
    EXPECT_EQ(map_server_error_code(""), std::nullopt);
    EXPECT_EQ(map_server_error_code("RATE_LIMITED"), std::nullopt);
}

TEST(AuthConfig, RequiresEveryKeyAsText) {
    auto good = decode_auth(
        nlohmann::json::parse(R"({"backend_url":"https://b","api_key":"k","jwt":"t","extra":1})"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, (AuthConfig{"https://b", "k", "t"}));
    EXPECT_FALSE(decode_auth(nlohmann::json::parse(R"({"backend_url":"x","api_key":"k"})")));
    EXPECT_FALSE(
        decode_auth(nlohmann::json::parse(R"({"backend_url":"x","api_key":1,"jwt":"t"})")));
}

}  // namespace
}  // namespace dictation
