#include "audio/silero_model.h"

#include <gtest/gtest.h>

#include "ml/onnx/test_model_builder.h"

namespace audio {
namespace {

using testing_support::ModelBuilder;
namespace pb = ::onnx;

// output = mean(h), hn = h + 1, cn = the frame itself: cn fits the state only for a frame of
// 128 samples, so a longer frame fails after hn was computed.
std::vector<std::byte> state_probe_model() {
    ModelBuilder b;
    b.input("input", {1, -1})
        .input("sr", {}, pb::TensorProto::INT64)
        .input("h", {2, 1, 64})
        .input("c", {2, 1, 64})
        .initializer("one", {1}, {1.0f})
        .output("output")
        .output("hn")
        .output("cn");
    b.node("ReduceMean", {"h"}, {"output"});
    b.node("Add", {"h", "one"}, {"hn"});
    b.node("Identity", {"input"}, {"cn"});
    return b.bytes();
}

TEST(SileroModel, FailedFrameLeavesTheStatesAsTheyWere) {
    auto model = SileroModel::create(state_probe_model(), 16000);
    ASSERT_TRUE(model) << model.error();
    const std::vector<float> fits(128, 0.0f), too_long(480, 0.0f);

    EXPECT_FLOAT_EQ((*model)->forward(fits).value(), 0.0f);  // h was 0, is now 1
    auto failed = (*model)->forward(too_long);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Shape mismatch for c_tensor");
    // Had the failed frame taken hn, h would now be 2.
    EXPECT_FLOAT_EQ((*model)->forward(fits).value(), 1.0f);
}

}  // namespace
}  // namespace audio
