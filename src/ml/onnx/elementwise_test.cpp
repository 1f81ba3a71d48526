/*
 * Checks that multi-threaded element-wise and transpose kernels agree with the single-threaded
 * ones. Each test builds a small ONNX model with ModelBuilder and runs it in sessions with
 * intra_op_threads set to 1 and to 4. The first test compares the raw bytes of seven outputs
 * between the two runs: broadcast arithmetic, a comparison, a unary map and a cast. It also
 * spot-checks three elements against their formulas. The second feeds each element's flat index as
 * its value, so every output value names the input element it came from, and checks it against the
 * permutation.
 */
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "ml/onnx/session.h"
#include "ml/onnx/test_model_builder.h"

namespace ml::onnx {
namespace {

using testing_support::ModelBuilder;
namespace pb = ::onnx;

// Appends an INT attribute; Cast's "to" target type is given this way.
void set_int(pb::NodeProto* node, const std::string& name, int64_t value) {
    auto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_type(pb::AttributeProto::INT);
    attribute->set_i(value);
}

// Large element-wise outputs split over the session's threads equal the single-thread ones,
// for each broadcast form and for the unary maps and casts.
TEST(Elementwise, ThreadedLargeTensorsEqualOneThread) {
    // 2 × 300 × 129 = 77,400 elements in every output.
    const std::vector<int64_t> shape{2, 300, 129};
    ModelBuilder b;
    // column [300,1] broadcasts along the last axis, row [129] along the first two, and scalar [1]
    // across all three; each result has x's shape.
    b.input("x", shape).input("column", {300, 1}).input("row", {129}).input("scalar", {1});
    b.node("Add", {"x", "column"}, {"add_column"});
    b.node("Mul", {"row", "x"}, {"mul_row"});
    b.node("Sub", {"scalar", "x"}, {"sub_scalar"});
    // Equal shapes on both sides: the case with no broadcasting.
    b.node("Div", {"x", "x"}, {"div_same"});
    b.node("Sigmoid", {"x"}, {"sigmoid"});
    b.node("Less", {"x", "column"}, {"less"});
    set_int(b.node("Cast", {"x"}, {"cast"}), "to", pb::TensorProto::INT32);
    const char* outputs[] = {"add_column", "mul_row", "sub_scalar", "div_same",
                             "sigmoid",    "less",    "cast"};
    for (const char* name : outputs) {
        const std::string out = name;
        // Less yields BOOL and Cast yields INT32; the other five outputs stay FLOAT.
        const int type = out == "less"   ? pb::TensorProto::BOOL
                         : out == "cast" ? pb::TensorProto::INT32
                                         : pb::TensorProto::FLOAT;
        ModelBuilder::declare(b.model.mutable_graph()->add_output(), name, type, shape);
    }

    // A fixed seed gives both sessions, and every run, the same inputs.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    auto values = [&](int64_t n) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v) x = noise(random);
        return v;
    };
    const std::vector<float> xs = values(2 * 300 * 129), columns = values(300), rows = values(129);
    const Tensor x = Tensor::from<float>(shape, xs);
    const Tensor column = Tensor::from<float>(std::vector<int64_t>{300, 1}, columns);
    const Tensor row = Tensor::from<float>(std::vector<int64_t>{129}, rows);
    const Tensor scalar = Tensor::from<float>({1}, {2.5f});

    // results[0] holds the one-thread outputs and results[1] the four-thread ones, each as raw
    // bytes in the order of outputs.
    std::vector<std::vector<std::byte>> results[2];
    for (const int threads : {1, 4}) {
        SessionOptions options;
        options.intra_op_threads = threads;
        auto session = Session::create(b.bytes(), options);
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE(
            (*session)->run({{"x", x}, {"column", column}, {"row", row}, {"scalar", scalar}}));
        for (const char* name : outputs) {
            const Tensor* y = *(*session)->output(name);
            ASSERT_EQ(y->shape(), Shape(shape.begin(), shape.end())) << name;
            results[threads == 1 ? 0 : 1].emplace_back(y->raw(), y->raw() + y->byte_size());
        }
        // A few values against the formulas, so both runs cannot be wrong alike.
        const Tensor* add = *(*session)->output("add_column");
        const Tensor* mul = *(*session)->output("mul_row");
        const Tensor* cast = *(*session)->output("cast");
        // Index 129*300+5 = 38,705 lies in the second batch: 38,705 / 129 = 300 remainder 5, so it
        // reads columns[300 % 300] = columns[0] and rows[5].
        for (const std::size_t i : {std::size_t{0}, std::size_t{129 * 300 + 5}, xs.size() - 1}) {
            // One float operation per element, so exact equality with the same operation done here
            // is expected.
            EXPECT_EQ(add->data<float>()[i], xs[i] + columns[i / 129 % 300]) << i;
            EXPECT_EQ(mul->data<float>()[i], rows[i % 129] * xs[i]) << i;
            // static_cast truncates toward zero; Cast's output must match that.
            EXPECT_EQ(cast->data<int32_t>()[i], static_cast<int32_t>(xs[i])) << i;
        }
    }
    // A byte comparison, so any difference in bit pattern fails, even between two NaNs.
    for (std::size_t i = 0; i < std::size(outputs); ++i)
        EXPECT_TRUE(results[0][i] == results[1][i]) << outputs[i];
}

// Transposes split their rows over the threads; every element lands where the permutation
// puts it, whether the last axis stays in place (rows copied whole) or moves.
TEST(Elementwise, ThreadedTransposesPlaceEveryElement) {
    // 4 × 45 × 7 × 33 = 41,580 elements; every index below 2^24 is exact as a float.
    const std::vector<int64_t> shape{4, 45, 7, 33};
    std::vector<float> xs(static_cast<std::size_t>(4 * 45 * 7 * 33));
    for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<float>(i);
    const Tensor x = Tensor::from<float>(shape, xs);
    // {0,2,1,3} and {1,0,2,3} keep the last axis in place; the other three move it, and {3,2,1,0}
    // reverses every axis.
    const std::vector<std::vector<int64_t>> perms{
        {0, 2, 1, 3}, {0, 1, 3, 2}, {3, 2, 1, 0}, {1, 0, 2, 3}, {2, 3, 0, 1}};
    for (const auto& perm : perms)
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << "perm " << perm[0] << perm[1] << perm[2] << perm[3]
                                              << ", " << threads << " threads");
            ModelBuilder b;
            b.input("x", shape).output("y");
            auto* node = b.node("Transpose", {"x"}, {"y"});
            auto* attribute = node->add_attribute();
            attribute->set_name("perm");
            attribute->set_type(pb::AttributeProto::INTS);
            for (int64_t p : perm) attribute->add_ints(p);
            SessionOptions options;
            options.intra_op_threads = threads;
            auto session = Session::create(b.bytes(), options);
            ASSERT_TRUE(session) << session.error();
            ASSERT_TRUE((*session)->run({{"x", x}}));
            const Tensor* y = *(*session)->output("y");
            Shape want_shape;
            // want_shape[k] = shape[perm[k]]; for perm {2,3,0,1} that gives [7,33,4,45].
            for (int64_t p : perm) want_shape.push_back(shape[static_cast<std::size_t>(p)]);
            ASSERT_EQ(y->shape(), want_shape);
            // Output index (o0..o3) reads input index i[perm[k]] = o[k].
            const auto out = y->data<float>();
            // at steps through the output in row-major order, in step with the nested loops.
            int64_t at = 0;
            for (int64_t o0 = 0; o0 < want_shape[0]; ++o0)
                for (int64_t o1 = 0; o1 < want_shape[1]; ++o1)
                    for (int64_t o2 = 0; o2 < want_shape[2]; ++o2)
                        for (int64_t o3 = 0; o3 < want_shape[3]; ++o3, ++at) {
                            int64_t in[4];
                            const int64_t o[4] = {o0, o1, o2, o3};
                            // Inverts the permutation: output axis k reads input axis perm[k].
                            for (std::size_t k = 0; k < 4; ++k)
                                in[static_cast<std::size_t>(perm[k])] = o[k];
                            // The row-major flat index of the input element, which is also the
                            // value stored there.
                            const int64_t source =
                                ((in[0] * shape[1] + in[1]) * shape[2] + in[2]) * shape[3] + in[3];
                            ASSERT_EQ(out[at], static_cast<float>(source)) << at;
                        }
        }
}

}  // namespace
}  // namespace ml::onnx
