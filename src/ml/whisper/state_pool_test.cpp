#include "ml/whisper/state_pool.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/sound_file.h"
#include "ml/whisper/context.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/state.h"
#include "ml/whisper/test_fixtures.h"

namespace ml::whisper {
namespace {

std::vector<TokenData> tokens_of(const State& state) {
    std::vector<TokenData> out;
    for (const auto& segment : state.segments())
        out.insert(out.end(), segment.tokens.begin(), segment.tokens.end());
    return out;
}

TEST(StatePool, KeptStatesDecodeLikeNewOnes) {
    auto dir = testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    auto loaded = Context::from_file(*dir / "micro-f16.bin");
    ASSERT_TRUE(loaded) << loaded.error();
    auto context = std::shared_ptr<const Context>(std::move(*loaded));
    const auto speech = audio::read_samples(*dir / "speech.wav", kSampleRate);
    ASSERT_TRUE(speech) << speech.error();

    FullParams greedy;
    greedy.no_timestamps = true;
    greedy.max_tokens = 12;
    greedy.temperature_inc = 0.0f;
    FullParams beam = greedy;
    beam.strategy = SamplingStrategy::BeamSearch;
    beam.no_timestamps = false;
    beam.language = "auto";

    auto fresh = std::move(*State::create(*context));
    ASSERT_TRUE(fresh->full(greedy, *speech));
    const auto want = tokens_of(*fresh);
    ASSERT_FALSE(want.empty());

    StatePool pool(context, 1);
    auto first = pool.take();
    ASSERT_TRUE(first) << first.error();
    // A longer, different decode first leaves caches, slots and logits of another shape.
    std::vector<float> other(*speech);
    other.insert(other.end(), speech->rbegin(), speech->rend());
    ASSERT_TRUE((*first)->full(beam, other));
    const State* kept = first->get();
    pool.give_back(std::move(*first));
    EXPECT_EQ(pool.idle(), 1u);

    auto again = pool.take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), kept);
    EXPECT_EQ(pool.idle(), 0u);
    // Taken while the first is out: a state of its own.
    auto second = pool.take();
    ASSERT_TRUE(second);
    EXPECT_NE(second->get(), kept);

    ASSERT_TRUE((*again)->full(greedy, *speech));
    const auto got = tokens_of(**again);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_FLOAT_EQ(got[i].p, want[i].p) << i;
    }

    // Only max_idle states stay.
    pool.give_back(std::move(*again));
    pool.give_back(std::move(*second));
    EXPECT_EQ(pool.idle(), 1u);
}

}  // namespace
}  // namespace ml::whisper
