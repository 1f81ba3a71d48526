#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "ml/onnx/ops/broadcast.h"
#include "ml/onnx/session.h"
#include "ml/onnx/test_model_builder.h"

namespace ml::onnx {
namespace {

using testing_support::ModelBuilder;
namespace pb = ::onnx;

// The input element each output reads, from the index arithmetic itself.
int64_t source_of(int64_t o, const Shape& out, const Shape& in) {
    int64_t offset = 0, stride = 1;
    for (std::size_t k = out.size(); k-- > 0;) {
        const int64_t index = o % out[k];
        o /= out[k];
        const std::size_t from_end = out.size() - 1 - k;
        if (from_end < in.size()) {
            const int64_t d = in[in.size() - 1 - from_end];
            if (d != 1) offset += index * stride;
            stride *= d;
        }
    }
    return offset;
}

// A walk cut into pieces at its unit boundaries visits every output once, reading the same
// elements as the uncut walk.
TEST(Broadcast, WalksCutAnywhereOnTheirUnitsMatchTheWhole) {
    const struct {
        Shape a, b;
    } cases[] = {
        {{2, 3, 4}, {4}},       {{2, 3, 4}, {3, 1}},    {{5}, {1}},       {{1}, {5}},
        {{2, 1, 4}, {1, 3, 1}}, {{3, 4}, {3, 4}},       {{0, 3}, {3}},    {{4, 1}, {1, 1}},
        {{2, 3, 1}, {2, 1, 5}}, {{7, 2, 3}, {7, 1, 3}}, {{1, 6}, {6, 1}},
    };
    for (const auto& c : cases) {
        Shape out;
        ASSERT_TRUE(ops::broadcast_shape(c.a, c.b, out));
        const int64_t total = element_count(out);
        const int64_t unit = ops::broadcast_run_unit(out, c.a, c.b);
        SCOPED_TRACE(testing::Message()
                     << "a rank " << c.a.size() << " out " << total << " unit " << unit);
        for (const int64_t pieces : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{5}}) {
            std::vector<int> seen(static_cast<std::size_t>(total), 0);
            const int64_t units = unit > 0 ? (total + unit - 1) / unit : 0;
            for (int64_t p = 0; p < pieces; ++p) {
                const int64_t begin = units * p / pieces * unit;
                const int64_t end = p + 1 == pieces ? total : units * (p + 1) / pieces * unit;
                ops::for_each_broadcast_run_in(
                    out, c.a, c.b, begin, end,
                    [&](int64_t o, int64_t ao, int64_t as, int64_t bo, int64_t bs, int64_t n) {
                        for (int64_t i = 0; i < n; ++i) {
                            ASSERT_GE(o + i, begin);
                            ASSERT_LT(o + i, end);
                            ++seen[static_cast<std::size_t>(o + i)];
                            EXPECT_EQ(ao + i * as, source_of(o + i, out, c.a)) << o + i;
                            EXPECT_EQ(bo + i * bs, source_of(o + i, out, c.b)) << o + i;
                        }
                    });
            }
            EXPECT_EQ(seen, std::vector<int>(static_cast<std::size_t>(total), 1)) << pieces;
        }
    }
}

void set_int(pb::NodeProto* node, const std::string& name, int64_t value) {
    auto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_type(pb::AttributeProto::INT);
    attribute->set_i(value);
}

// Large element-wise outputs split over the session's threads equal the single-thread ones,
// for each broadcast form and for the unary maps and casts.
TEST(Elementwise, ThreadedLargeTensorsEqualOneThread) {
    const std::vector<int64_t> shape{2, 300, 129};
    ModelBuilder b;
    b.input("x", shape).input("column", {300, 1}).input("row", {129}).input("scalar", {1});
    b.node("Add", {"x", "column"}, {"add_column"});
    b.node("Mul", {"row", "x"}, {"mul_row"});
    b.node("Sub", {"scalar", "x"}, {"sub_scalar"});
    b.node("Div", {"x", "x"}, {"div_same"});
    b.node("Sigmoid", {"x"}, {"sigmoid"});
    b.node("Less", {"x", "column"}, {"less"});
    set_int(b.node("Cast", {"x"}, {"cast"}), "to", pb::TensorProto::INT32);
    const char* outputs[] = {"add_column", "mul_row", "sub_scalar", "div_same",
                             "sigmoid",    "less",    "cast"};
    for (const char* name : outputs) {
        const std::string out = name;
        const int type = out == "less"   ? pb::TensorProto::BOOL
                         : out == "cast" ? pb::TensorProto::INT32
                                         : pb::TensorProto::FLOAT;
        ModelBuilder::declare(b.model.mutable_graph()->add_output(), name, type, shape);
    }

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
        for (const std::size_t i : {std::size_t{0}, std::size_t{129 * 300 + 5}, xs.size() - 1}) {
            EXPECT_EQ(add->data<float>()[i], xs[i] + columns[i / 129 % 300]) << i;
            EXPECT_EQ(mul->data<float>()[i], rows[i % 129] * xs[i]) << i;
            EXPECT_EQ(cast->data<int32_t>()[i], static_cast<int32_t>(xs[i])) << i;
        }
    }
    for (std::size_t i = 0; i < std::size(outputs); ++i)
        EXPECT_TRUE(results[0][i] == results[1][i]) << outputs[i];
}

}  // namespace
}  // namespace ml::onnx
