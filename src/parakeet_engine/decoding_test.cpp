#include "parakeet_engine/decoding.h"

#include <map>

#include <gtest/gtest.h>

namespace parakeet_engine {
namespace {

using ml::onnx::DataType;
using ml::onnx::Tensor;

TEST(Vocabulary, ParsesLinesAsWritten) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> tokens;
        int32_t blank;
    } cases[] = {
        {"spaces and blank", "\xE2\x96\x81the 0\na 1\n<blk> 2\n", {" the", "a", "<blk>"}, 2},
        {"crlf, trailing spaces, plus sign", "x +1\r\n<blk> 0  \r\n", {"<blk>", "x"}, 0},
        {"skipped lines",
         "word notanumber\n\n  two  3\nok 1 extra\n<blk> 2",
         {"", "ok", "<blk>"},
         2},
        {"gap holds empty text",
         "a 0\nb 1\nc 2\nd 3\ne 4\ng 6\n<blk> 7",
         {"a", "b", "c", "d", "e", "", "g", "<blk>"},
         7},
        {"later line wins", "a 0\nb 0\n<blk> 1\n<blk> 2", {"b", "<blk>", "<blk>"}, 2},
        // Leading whitespace is kept, so the first piece is empty and "lead" is no id.
        {"leading space", " lead 0\n<blk> 1", {"", "<blk>"}, 1},
        {"no blank", "a 0\n", {"a"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Vocabulary v = parse_vocabulary(c.text);
        EXPECT_EQ(v.tokens, c.tokens);
        EXPECT_EQ(v.blank_idx, c.blank);
    }
    std::string full;
    for (int i = 0; i < 8192; ++i) full += "t" + std::to_string(i) + " " + std::to_string(i) + "\n";
    full += "<blk> 8192\n";
    const Vocabulary v = parse_vocabulary(full);
    EXPECT_EQ(v.tokens.size(), 8193u);
    EXPECT_EQ(v.blank_idx, 8192);
}

// Expected texts were produced once with Python's re and the same pattern.
TEST(AssembleText, TidiesSpacesLikeTheReferencePattern) {
    const struct {
        std::vector<std::string> pieces;
        std::string text;
    } cases[] = {
        {{" hello", " world", "."}, "hello world."},
        {{" a", "  b"}, "a b"},
        {{" end "}, "end"},
        {{"\tword", " x\t", "y"}, "word x y"},
        {{" caf\xC3\xA9", " \xC3\xBCn\xC3\xAF"}, "caf\xC3\xA9 \xC3\xBCn\xC3\xAF"},
        {{" \xE6\x97\xA5\xE6\x9C\xAC", " \xE8\xAA\x9E"}, "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E"},
        {{"x", " ,", " y"}, "x, y"},
        {{" ", " "}, ""},
        {{}, ""},
        {{"a\xE3\x80\x80"
          "b"},
         "a b"},  // ideographic space
        {{" don", "'t"}, "don't"},
        {{" 42", " %"}, "42%"},
    };
    for (const auto& c : cases) EXPECT_EQ(assemble_text(c.pieces), c.text);
}

// A decoder-joint whose answers come from a table: on frame t, with k tokens emitted on it so
// far, it answers logits that favour script[t][k], or blank once the frame's list is used up.
class ScriptedJoint final : public DecoderJoint {
public:
    ScriptedJoint(std::size_t vocab, std::map<int64_t, std::vector<int32_t>> script,
                  std::size_t extra = 0)
        : m_script(std::move(script)), m_extra(extra) {
        for (std::size_t i = 0; i < vocab; ++i) m_vocab.push_back(" t" + std::to_string(i));
    }
    std::size_t vocab_size() const override { return m_vocab.size(); }
    int32_t blank_idx() const override { return static_cast<int32_t>(m_vocab.size()) - 1; }
    const std::vector<std::string>& vocab() const override { return m_vocab; }
    ParakeetResult<DecoderState> create_decoder_state() const override {
        return DecoderState{Tensor::from<float>({1, 1, 1}, {0.0f}),
                            Tensor(DataType::Float, {1, 1, 1})};
    }
    ParakeetResult<StepResult> decode_step(const std::vector<int32_t>& emitted,
                                           const DecoderState& state,
                                           std::span<const float> frame) override {
        const auto t = static_cast<int64_t>(frame[0]);
        // The state counts accepted steps: a blank must not have advanced it.
        EXPECT_EQ(state.state_1.data<float>()[0], static_cast<float>(emitted.size()));
        targets.push_back(emitted.empty() ? blank_idx() : emitted.back());
        if (t != m_frame) {
            m_frame = t;
            m_on_frame = 0;
        }
        std::vector<float> logits(m_vocab.size() + m_extra, 0.0f);
        const auto& list = m_script.count(t) ? m_script.at(t) : std::vector<int32_t>{};
        const int32_t want = m_on_frame < list.size() ? list[m_on_frame] : blank_idx();
        if (want >= 0) logits[static_cast<std::size_t>(want)] = 1.0f;
        for (std::size_t i = m_vocab.size(); i < logits.size(); ++i) logits[i] = 9.0f;  // durations
        if (want != blank_idx()) ++m_on_frame;
        StepResult result{std::move(logits), create_decoder_state().value()};
        result.state.state_1.data<float>()[0] = static_cast<float>(emitted.size() + 1);
        return result;
    }
    std::vector<int32_t> targets;

private:
    std::vector<std::string> m_vocab;
    std::map<int64_t, std::vector<int32_t>> m_script;
    std::size_t m_extra;
    int64_t m_frame = -1;
    std::size_t m_on_frame = 0;
};

std::vector<float> frames(int64_t n) {
    std::vector<float> f;
    for (int64_t i = 0; i < n; ++i) f.push_back(static_cast<float>(i));
    return f;
}

TEST(GreedyDecode, FollowsTheTokenRules) {
    const struct {
        const char* name;
        int64_t length;
        std::map<int64_t, std::vector<int32_t>> script;
        std::size_t extra;
        std::string text;
        std::vector<float> times;
    } cases[] = {
        {"all blank", 4, {}, 0, "", {}},
        {"two frames", 3, {{0, {1, 2}}, {2, {3}}}, 0, "t1 t2 t3", {0.0f, 0.0f, 0.16f}},
        {"duration logits ignored", 2, {{1, {4}}}, 5, "t4", {0.08f}},
        {"frame 25 is two seconds", 26, {{25, {0}}}, 0, "t0", {2.0f}},
        {"ten per frame, then the next frame",
         2,
         {{0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, {1, {2, 2}}},
         0,
         "t1 t1 t1 t1 t1 t1 t1 t1 t1 t1 t2 t2",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.08f, 0.08f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedJoint joint(6, c.script, c.extra);
        const auto f = frames(c.length);
        auto result = greedy_decode(joint, f.data(), c.length, 1);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->text, c.text);
        ASSERT_EQ(result->timestamps.size(), c.times.size());
        for (std::size_t i = 0; i < c.times.size(); ++i)
            EXPECT_FLOAT_EQ(result->timestamps[i], c.times[i]);
    }
    // The first step feeds blank as its target, later ones the last token.
    ScriptedJoint joint(6, {{0, {2}}});
    const auto f = frames(1);
    ASSERT_TRUE(greedy_decode(joint, f.data(), 1, 1));
    EXPECT_EQ(joint.targets, (std::vector<int32_t>{5, 2}));
}

// Ties go to the higher id; the cap of ten moves on to the next frame even without a blank.
TEST(GreedyDecode, TiesPickTheHigherId) {
    class Tie final : public DecoderJoint {
    public:
        std::size_t vocab_size() const override { return m_vocab.size(); }
        int32_t blank_idx() const override { return 3; }
        const std::vector<std::string>& vocab() const override { return m_vocab; }
        ParakeetResult<DecoderState> create_decoder_state() const override {
            return DecoderState{};
        }
        ParakeetResult<StepResult> decode_step(const std::vector<int32_t>&, const DecoderState&,
                                               std::span<const float>) override {
            ++steps;
            return StepResult{{0.0f, 5.0f, 5.0f, 1.0f}, DecoderState{}};
        }
        int steps = 0;

    private:
        std::vector<std::string> m_vocab{"a", "b", "c", "<blk>"};
    } joint;
    const float frame[] = {0.0f, 0.0f};
    auto result = greedy_decode(joint, frame, 2, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->tokens, std::vector<std::string>(20, "c"));
    EXPECT_EQ(joint.steps, 20);
}

}  // namespace
}  // namespace parakeet_engine
