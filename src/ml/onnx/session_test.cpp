/*
 * Runs whole models through Session, each one built in memory with ModelBuilder: a test assembles
 * a graph proto, serialises it with bytes(), creates a session, runs it and compares the outputs
 * with values the test works out itself, often in double. Most numeric tests build the same model
 * once with one thread and once with four through on_threads, so results with and without the pool
 * must agree. The error tests compare the full text of Result errors, so changing the wording in
 * the session, loader or kernels breaks them. Other tests cover buffer reuse when shapes change,
 * folding of products with bias and SiLU, weight packing measured with mallinfo2, and the loader
 * and half-precision helpers called directly.
 */
#include "ml/onnx/session.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "ml/onnx/model_loader.h"
#include "ml/onnx/test_model_builder.h"

namespace ml::onnx {
namespace {

using testing_support::ModelBuilder;
namespace pb = ::onnx;

// Differs from the defaults only in intra_op_threads. graph_optimization_level keeps its default
// of 99, and the header says the graph runs as written at every level.
SessionOptions on_threads(int threads) {
    SessionOptions options;
    options.intra_op_threads = threads;
    return options;
}

// sin(i * step) * amplitude for i in [0, n): smooth, signed test input.
std::vector<float> wave(std::size_t n, float step, float amplitude) {
    // Deterministic, signed values that need no seed. For example n = 3, step 0.5 and amplitude 2
    // give 0, about 0.959 and about 1.683.
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = std::sin(float(i) * step) * amplitude;
    return values;
}

// The smallest runnable graph, z = x + y. Both inputs are declared by name only, with whatever
// defaults ModelBuilder::input applies, and the caller then adds imports or nodes to the returned
// builder.
ModelBuilder add_model() {
    ModelBuilder b;
    b.input("x").input("y").output("z");
    b.node("Add", {"x", "y"}, {"z"});
    return b;
}

// Every model here must fail in create, before any run, and the whole error text is compared. Each
// case is built to trip a single check, so the order of the checks inside create does not decide
// which message appears.
TEST(Session, RefusesModelsItCannotRun) {
    struct Case {
        const char* name;
        ModelBuilder builder;
        const char* message;
    };
    std::vector<Case> cases;
    // ModelBuilder(9) sets the IR version to 9. The graph just passes x through, so the version is
    // the only thing left to refuse.
    cases.push_back({"ir too new", ModelBuilder(9), "unsupported IR version 9"});
    cases.back().builder.input("x").output("x");
    // IR 8 is accepted and opset 18 of the default domain is refused. The message spells the
    // default domain as ai.onnx.
    cases.push_back({"opset too new", ModelBuilder(8, 18), "unsupported operator set ai.onnx 18"});
    cases.back().builder.input("x").output("y").node("Relu", {"x"}, {"y"});
    {
        ModelBuilder b;
        b.input("x").output("y").node("Frobnicate", {"x"}, {"y"});
        // The expected text includes the opset the default builder imports, 13, next to the
        // unknown op type.
        cases.push_back({"unknown operator", b, "unsupported operator: Frobnicate (opset 13)"});
    }
    {
        // A node assigned to an imported foreign domain makes create refuse that import by domain
        // and version. The Relu op type itself appears elsewhere in this list without a domain.
        ModelBuilder b;
        auto* set = b.model.add_opset_import();
        set->set_domain("com.example");
        set->set_version(1);
        b.input("x").output("y").node("Relu", {"x"}, {"y"})->set_domain("com.example");
        cases.push_back({"foreign domain", b, "unsupported operator set com.example 1"});
    }
    {
        ModelBuilder b;
        // 'ghost' is not a graph input, an initializer or any node's output, so graph compilation
        // names it.
        b.input("x").output("y").node("Add", {"x", "ghost"}, {"y"});
        cases.push_back({"dangling input", b, "graph: value 'ghost' is never produced"});
    }
    {
        // first reads b, which second produces from first's output a. No order of the two nodes
        // works, and the error names the node where the cycle is found.
        ModelBuilder b;
        b.input("x").output("b");
        b.node("Add", {"x", "b"}, {"a"}, "first");
        b.node("Relu", {"a"}, {"b"}, "second");
        cases.push_back({"cycle", b, "graph: cycle through node 'first'"});
    }
    {
        ModelBuilder b;
        b.input("x").output("y");
        // Pad's mode is checked while the session is built: 'wrap' fails in create even though no
        // run happens.
        b.node("Pad", {"x", "p"}, {"y"})->add_attribute()->set_name("mode");
        // node() returns the new node, but its attribute gets its type and value through the
        // graph. Node 0 is the only node here.
        auto* mode = b.model.mutable_graph()->mutable_node(0)->mutable_attribute(0);
        mode->set_type(pb::AttributeProto::STRING);
        mode->set_s("wrap");
        // The pads input is supplied so that the mode is the only fault left.
        b.initializer("p", {2}, {0, 0});
        cases.push_back({"bad attribute", b, "Pad: unsupported mode 'wrap'"});
    }
    // Result is false on failure and error() returns the message. SCOPED_TRACE tags any failed
    // expectation with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Session::create(c.builder.bytes(), {});
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), c.message);
    }
    // Two bytes that do not form a model must fail while parsing, before any version or opset
    // check.
    const std::byte junk[] = {std::byte{0xff}, std::byte{0x01}};
    auto session = Session::create(junk, {});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "parse model: not a valid ONNX model");
}

// An opset import for a domain that no node uses is accepted. Compare the foreign-domain case
// above, where a node in that domain makes create refuse it.
TEST(Session, AcceptsImportedDomainsThatNoNodeUses) {
    ModelBuilder b = add_model();
    auto* set = b.model.add_opset_import();
    set->set_domain("com.microsoft");
    set->set_version(1);
    EXPECT_TRUE(Session::create(b.bytes(), {}));
}

TEST(Session, ChecksInputsByNameTypeAndShape) {
    ModelBuilder b;
    // Both inputs are declared [2, -1]: the first dimension must be 2 and the second can be
    // anything. So [2, 3] fits, and [6] fails because its rank is wrong.
    b.input("x", {2, -1}).input("y", {2, -1}).output("z");
    b.node("Add", {"x", "y"}, {"z"});
    // Dereferences the Result without checking it. The builder model here is plain enough to load.
    auto session = std::move(*Session::create(b.bytes(), {}));
    const Tensor good(DataType::Float, {2, 3});
    const Tensor wrong_rank(DataType::Float, {6});
    const Tensor wrong_type(DataType::Int64, {2, 3});
    struct Case {
        std::vector<NamedTensor> inputs;
        const char* message;
    };
    // The cases fix how the checks are ordered. An unknown name is reported even when another
    // input is missing, and a missing input is reported only once every given one has passed. Type
    // names in messages are lowercase, as in float and int64.
    const Case cases[] = {
        {{{"x", good}, {"w", good}}, "input 'w' is unknown"},
        {{{"x", good}, {"y", wrong_type}}, "input 'y': expected float, got int64"},
        {{{"x", good}, {"y", wrong_rank}}, "input 'y': shape [6] does not match [2,-1]"},
        {{{"x", good}}, "input 'y' is missing"},
    };
    // Before the first run, a known output answers "not computed yet". This is a different message
    // from the unknown-name error checked at the end.
    EXPECT_EQ(session->output("z").error(), "output 'z' is not computed yet");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The vector converts to the span overload. NamedTensor holds a reference, so good,
        // wrong_type and wrong_rank must outlive every run.
        auto ran = session->run(c.inputs);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.message);
    }
    // An unknown output name is reported the same way after failed runs as before them.
    EXPECT_EQ(session->output("q").error(), "output 'q' is unknown");
}

TEST(Session, ReportsTheFailingNode) {
    // x and y are declared without dimensions, so shapes [2] and [3] pass the input checks and the
    // failure comes from the Add kernel. The session wraps it with the op type and the node name
    // given as node()'s fourth argument.
    ModelBuilder b;
    b.input("x").input("y").output("z");
    b.node("Add", {"x", "y"}, {"z"}, "sum");
    auto session = std::move(*Session::create(b.bytes(), {}));
    const Tensor x(DataType::Float, {2});
    const Tensor y(DataType::Float, {3});
    auto ran = session->run({{"x", x}, {"y", y}});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "run Add node 'sum': shapes [2] and [3] do not broadcast");
}

// Nodes listed out of order; an If whose branches read the outer values `s` and `x`.
ModelBuilder branching_model() {
    // The If node is listed before the Mul that produces s, so the session has to order nodes by
    // their data rather than by the list. Both branches read s and x from the enclosing graph
    // rather than through inputs of their own.
    ModelBuilder b;
    // flag is declared as a bool with empty dims, meaning rank 0, which Tensor::scalar supplies
    // below.
    b.input("x").input("flag", {}, pb::TensorProto::BOOL).output("out");
    // two is a one-element float initializer that broadcasts over any length of x.
    b.initializer("two", {1}, {2.0f});
    b.node("If", {"flag"}, {"out"}, "choose");
    b.node("Mul", {"x", "two"}, {"s"}, "double");
    auto* node = b.model.mutable_graph()->mutable_node(0);
    // Each branch is a one-node graph whose only output, named after the branch, is declared as
    // float with one unknown dimension.
    auto branch = [](const std::string& op, const std::string& name) {
        pb::GraphProto g;
        g.set_name(name);
        *g.add_node() = ModelBuilder::make_node(op, {"s", "x"}, {name + "_out"});
        ModelBuilder::declare(g.add_output(), name + "_out", pb::TensorProto::FLOAT, {-1});
        return g;
    };
    // then_branch and else_branch are GRAPH attributes holding the two subgraphs. The If takes one
    // of them on each run, according to flag.
    auto* then_attr = node->add_attribute();
    then_attr->set_name("then_branch");
    then_attr->set_type(pb::AttributeProto::GRAPH);
    *then_attr->mutable_g() = branch("Add", "then");
    auto* else_attr = node->add_attribute();
    else_attr->set_name("else_branch");
    else_attr->set_type(pb::AttributeProto::GRAPH);
    *else_attr->mutable_g() = branch("Mul", "else");
    return b;
}

TEST(Session, RunsSubgraphsOverOuterValuesAndReusesBuffersAcrossShapes) {
    auto session = Session::create(branching_model().bytes(), {});
    ASSERT_TRUE(session) << session.error();
    struct Case {
        std::vector<float> x;
        bool flag;
        std::vector<float> out;
    };
    // then: 2x + x; else: 2x * x. Shapes change between runs, so buffers shrink and grow.
    const Case cases[] = {
        {{1, 2, 3}, true, {3, 6, 9}},
        {{4}, false, {32}},
        {{1, 2, 3, 4}, false, {2, 8, 18, 32}},
        {{5, 6}, true, {15, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out.size());
        // x is one-dimensional with n elements. For example x = {4} with flag false gives s = 8,
        // and the else branch gives 8 · 4 = 32.
        const int64_t n = static_cast<int64_t>(c.x.size());
        // Tensor::from takes the shape as a span of int64 and the values as a vector. A
        // one-element span over n gives the shape [n].
        const Tensor x = Tensor::from<float>(std::span(&n, 1), c.x);
        const Tensor flag = Tensor::scalar(c.flag);
        // All four runs share one session, and the lengths of x go 3, 1, 4, 2. Each run therefore
        // has to size its values from the current input.
        ASSERT_TRUE((*session)->run({{"x", x}, {"flag", flag}}));
        const Tensor* out = *(*session)->output("out");
        // The output's shape follows this run's x, not the size of an earlier run.
        ASSERT_EQ(out->shape(), Shape{n});
        EXPECT_EQ(std::vector<float>(out->data<float>().begin(), out->data<float>().end()), c.out);
    }
}

// Node outputs share pooled buffers: a value read long after it was made, a constant read
// last, and an output fed back as the next run's input must all survive the buffers lent out
// meanwhile.
TEST(Session, PooledBuffersKeepValuesUntilTheirLastReader) {
    ModelBuilder b;
    b.input("x").output("out").output("early");
    // A Constant node with no inputs, whose value attribute is a one-element float tensor holding
    // 3.
    auto* constant = b.node("Constant", {}, {"three"});
    auto* value = constant->add_attribute();
    value->set_name("value");
    value->set_type(pb::AttributeProto::TENSOR);
    value->mutable_t()->set_data_type(pb::TensorProto::FLOAT);
    value->mutable_t()->add_dims(1);
    value->mutable_t()->add_float_data(3.0f);
    // early is read by three later nodes and is also a graph output, so its storage must not be
    // lent out again during the run.
    b.node("Add", {"x", "x"}, {"early"});       // 2x, also a graph output
    b.node("Mul", {"early", "early"}, {"sq"});  // 4x²
    b.node("Add", {"sq", "sq"}, {"sq2"});       // 8x²
    b.node("Mul", {"sq2", "x"}, {"cube"});      // 8x³
    b.node("Sub", {"cube", "sq"}, {"d"});       // 8x³ - 4x²
    b.node("Add", {"d", "early"}, {"e"});       // 8x³ - 4x² + 2x
    b.node("Mul", {"e", "three"}, {"out"});     // 3(8x³ - 4x² + 2x)
    auto session = std::move(*Session::create(b.bytes(), {}));
    // For example x = 2 gives 3 · (64 − 16 + 4) = 156.
    auto expected = [](float x) { return 3.0f * (8 * x * x * x - 4 * x * x + 2 * x); };
    // Shapes change between runs, so the pool's sizes from the last run mislead it.
    const std::vector<std::vector<float>> inputs{{1, 2}, {0.5f, -1, 2, 3, 4}, {-2}, {1, 2, 3}};
    for (const auto& values : inputs) {
        SCOPED_TRACE(values.size());
        const int64_t n = static_cast<int64_t>(values.size());
        const Tensor x = Tensor::from<float>(std::span(&n, 1), values);
        ASSERT_TRUE(session->run({{"x", x}}));
        const Tensor* out = *session->output("out");
        // Both outputs are read after the run. early must still hold 2x even though sq, d and e
        // were computed from it afterwards.
        const Tensor* early = *session->output("early");
        ASSERT_EQ(out->size(), n);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_FLOAT_EQ(out->data<float>()[i], expected(values[i]));
            EXPECT_FLOAT_EQ(early->data<float>()[i], 2 * values[i]);
        }
    }
    // The graph output `early` of one run as the next run's input: 1 -> 2 -> 4.
    const Tensor one = Tensor::from<float>({1}, {1.0f});
    ASSERT_TRUE(session->run({{"x", one}}));
    for (float x : {2.0f, 4.0f}) {
        const Tensor* fed = *session->output("early");
        // fed points into the session's own output from the last run, and this run rewrites early.
        // The input has to be consumed before that storage is reused, and the checked value
        // follows 1, 2, 4.
        ASSERT_TRUE(session->run({{"x", *fed}}));
        EXPECT_FLOAT_EQ((*session->output("out"))->data<float>()[0], expected(x));
    }
}

// A weight that a MatMulInteger packed for itself is freed unless another node or a graph
// output still reads it.
TEST(Session, PackedWeightsStayReadableByOtherReaders) {
    const std::vector<int8_t> w{1, -2, 3, -4, 5, -6};  // [3, 2]
    // Row-major data: w is 3 × 2 and a is 2 × 3.
    const std::vector<uint8_t> a{1, 2, 3, 4, 5, 6};    // [2, 3]
    // a · w
    const std::vector<int32_t> product{1 * 1 + 2 * 3 + 3 * 5, 1 * -2 + 2 * -4 + 3 * -6,
                                       4 * 1 + 5 * 3 + 6 * 5, 4 * -2 + 5 * -4 + 6 * -6};
    // The second reader of w: a Cast, the graph's outputs, or a second product.
    for (const char* other : {"Cast", "output", "MatMulInteger"}) {
        // For these a and w, the product is [[22, −28], [49, −64]]. For example, row 0 and column
        // 0 gives 1 + 6 + 15 = 22.
        SCOPED_TRACE(other);
        ModelBuilder b;
        b.input("a", {2, 3}, pb::TensorProto::UINT8);
        // y is declared directly as int32 [2, 2], the type MatMulInteger produces from uint8 and
        // int8 operands.
        ModelBuilder::declare(b.model.mutable_graph()->add_output(), "y", pb::TensorProto::INT32,
                              {2, 2});
        // w is an initializer stored as raw int8 bytes, one per element, row-major [3, 2]. It is
        // not a graph input, so it is a constant the session may lay out for the product.
        auto* init = b.model.mutable_graph()->add_initializer();
        init->set_name("w");
        init->set_data_type(pb::TensorProto::INT8);
        init->add_dims(3);
        init->add_dims(2);
        init->set_raw_data(std::string(reinterpret_cast<const char*>(w.data()), w.size()));
        b.node("MatMulInteger", {"a", "w"}, {"y"});
        const std::string kind = other;
        // Cast to FLOAT: the 'to' attribute takes the TensorProto data-type code.
        if (kind == "Cast") {
            auto* cast = b.node("Cast", {"w"}, {"seen"});
            auto* to = cast->add_attribute();
            to->set_name("to");
            to->set_type(pb::AttributeProto::INT);
            to->set_i(pb::TensorProto::FLOAT);
            b.output("seen");
        } else if (kind == "output") {
            // Declaring the initializer w as a graph output makes output("w") return the weight
            // exactly as stored.
            ModelBuilder::declare(b.model.mutable_graph()->add_output(), "w", pb::TensorProto::INT8,
                                  {3, 2});
        } else {
            // A second MatMulInteger over the same a and w. Its y2 must equal y.
            b.node("MatMulInteger", {"a", "w"}, {"y2"});
            ModelBuilder::declare(b.model.mutable_graph()->add_output(), "y2",
                                  pb::TensorProto::INT32, {2, 2});
        }
        auto session = Session::create(b.bytes(), {});
        ASSERT_TRUE(session) << session.error();
        const Tensor input = Tensor::from<uint8_t>({2, 3}, {1, 2, 3, 4, 5, 6});
        // Two runs: whatever the first run leaves in w's storage must still give the right product
        // and the right other readings the second time.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE((*session)->run({{"a", input}}));
            const Tensor* y = *(*session)->output("y");
            EXPECT_EQ(std::vector<int32_t>(y->data<int32_t>().begin(), y->data<int32_t>().end()),
                      product);
            if (kind == "Cast") {
                const Tensor* seen = *(*session)->output("seen");
                ASSERT_EQ(seen->size(), 6);
                for (std::size_t i = 0; i < w.size(); ++i)
                    EXPECT_EQ(seen->data<float>()[i], static_cast<float>(w[i]));
            } else if (kind == "output") {
                const Tensor* kept = *(*session)->output("w");
                EXPECT_EQ(
                    std::vector<int8_t>(kept->data<int8_t>().begin(), kept->data<int8_t>().end()),
                    w);
            } else {
                const Tensor* y2 = *(*session)->output("y2");
                EXPECT_EQ(
                    std::vector<int32_t>(y2->data<int32_t>().begin(), y2->data<int32_t>().end()),
                    product);
            }
        }
    }
}

// MatMulInteger widens A's rows less their zero points over the threads: batched A with a
// zero point per row against a constant int8 B gives the exact sums on one and four threads.
TEST(Session, ThreadedMatMulIntegerGivesExactSums) {
    // Each output sums 300 products with |a − zero| ≤ 255 and |w| ≤ 128, so every sum stays within
    // 300 · 255 · 128 = 9,792,000, well inside int32.
    constexpr int64_t kBatches = 2, kRows = 150, kDepth = 300, kColumns = 200;
    std::vector<uint8_t> a(kBatches * kRows * kDepth), a_zero(kRows);
    // Byte pattern (31i + 9) mod 256. For example i = 0 gives 9 and i = 1 gives 40.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>((i * 31 + 9) % 256);
    // One zero point per row of A, so a_zero has kRows entries shared by both batches. Row i uses
    // 7i mod 256.
    for (std::size_t i = 0; i < a_zero.size(); ++i) a_zero[i] = static_cast<uint8_t>(i * 7 % 256);
    std::vector<int8_t> w(kDepth * kColumns);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<int8_t>(static_cast<int>((i * 43 + 1) % 256) - 128);
    ModelBuilder b;
    b.input("a", {kBatches, kRows, kDepth}, pb::TensorProto::UINT8);
    // a_zero is a graph input rather than an initializer, so its values arrive only at run time.
    b.input("a_zero", {kRows}, pb::TensorProto::UINT8);
    ModelBuilder::declare(b.model.mutable_graph()->add_output(), "y", pb::TensorProto::INT32,
                          {kBatches, kRows, kColumns});
    auto* init = b.model.mutable_graph()->add_initializer();
    init->set_name("w");
    init->set_data_type(pb::TensorProto::INT8);
    init->add_dims(kDepth);
    init->add_dims(kColumns);
    init->set_raw_data(std::string(reinterpret_cast<const char*>(w.data()), w.size()));
    // The inputs are A, B and A's zero point. No zero point is given for B, so its values count as
    // stored.
    b.node("MatMulInteger", {"a", "w", "a_zero"}, {"y"});
    std::vector<int32_t> want;
    // Reference sums in int64. Row i of each batch has a_zero[i] subtracted from every element
    // before multiplying.
    for (int64_t n = 0; n < kBatches; ++n)
        for (int64_t i = 0; i < kRows; ++i)
            for (int64_t j = 0; j < kColumns; ++j) {
                int64_t sum = 0;
                for (int64_t p = 0; p < kDepth; ++p)
                    sum += (int64_t{a[(n * kRows + i) * kDepth + p]} - a_zero[i]) *
                           w[p * kColumns + j];
                want.push_back(static_cast<int32_t>(sum));
            }
    const Tensor ta = Tensor::from<uint8_t>(std::vector<int64_t>{kBatches, kRows, kDepth}, a);
    const Tensor tz = Tensor::from<uint8_t>(std::vector<int64_t>{kRows}, a_zero);
    // A new session for each thread count. The header says a pool is kept only above one thread,
    // so 1 runs without one and 4 runs with one.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        auto session = Session::create(b.bytes(), on_threads(threads));
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE((*session)->run({{"a", ta}, {"a_zero", tz}}));
        const auto y = (*(*session)->output("y"))->data<int32_t>();
        // Exact equality: integer sums leave no room for rounding.
        ASSERT_EQ(std::vector<int32_t>(y.begin(), y.end()), want);
    }
}

// Attributes from a model file must not make a kernel read outside its input.
TEST(Session, KernelsRefuseAttributesThatWouldReadOutOfBounds) {
    struct Case {
        const char* op;
        const char* attribute;
        std::vector<int64_t> values;
        const char* message;
    };
    // Both faults pass create and fail only at run, inside the kernel. perm {0, 0, 1} repeats axis
    // 0, and the Conv case sets a stride of 0.
    const Case cases[] = {
        {"Transpose",
         "perm",
         {0, 0, 1},
         "run Transpose node 'Transpose': perm is not a permutation of the axes"},
        {"Conv",
         "strides",
         {0},
         "run Conv node 'Conv': strides, dilations and kernel sizes must be positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        ModelBuilder b;
        b.input("x", {1, 1, 4}).output("y");
        b.initializer("w", {1, 1, 2}, {1.0f, 1.0f});
        // Conv also needs the weight w; Transpose reads only x. The default node name is the op
        // type, as the expected messages show.
        auto* node = std::string(c.op) == "Conv" ? b.node(c.op, {"x", "w"}, {"y"})
                                                 : b.node(c.op, {"x"}, {"y"});
        auto* a = node->add_attribute();
        a->set_name(c.attribute);
        a->set_type(pb::AttributeProto::INTS);
        for (int64_t v : c.values) a->add_ints(v);
        auto session = Session::create(b.bytes(), {});
        ASSERT_TRUE(session) << session.error();
        // Shape [1, 1, 4] matches the declared input, so the run gets past the input checks and
        // reaches the kernel.
        const Tensor x(DataType::Float, {1, 1, 4});
        auto ran = (*session)->run({{"x", x}});
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.message);
    }
}

// ONNX's conformance data has no one-dimensional Conv; audio models use only those.
TEST(Session, Conv1dHonoursStridePadsAndDilation) {
    ModelBuilder b;
    b.input("x", {1, 1, 6}).output("y");
    b.initializer("w", {1, 1, 2}, {1.0f, 10.0f});
    auto* conv = b.node("Conv", {"x", "w"}, {"y"});
    auto ints = [conv](const char* name, std::vector<int64_t> values) {
        auto* a = conv->add_attribute();
        a->set_name(name);
        a->set_type(pb::AttributeProto::INTS);
        for (int64_t v : values) a->add_ints(v);
    };
    // Output length is (6 + 2 − 2 · (2 − 1) − 1) / 2 + 1 = 3.
    ints("strides", {2});
    ints("pads", {1, 1});
    ints("dilations", {2});
    auto session = Session::create(b.bytes(), {});
    ASSERT_TRUE(session) << session.error();
    // x holds 1 to 6, so x[i] = i + 1 and padded positions read 0.
    const Tensor x = Tensor::from<float>({1, 1, 6}, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE((*session)->run({{"x", x}}));
    const Tensor* y = *(*session)->output("y");
    // Output o reads x[2o - 1] and x[2o + 1], zero outside.
    EXPECT_EQ(y->shape(), (Shape{1, 1, 3}));
    // For example o = 0 gives 1 · 0 + 10 · x[1] = 20, and o = 2 gives 1 · x[3] + 10 · x[5] = 4 +
    // 60 = 64.
    EXPECT_EQ(std::vector<float>(y->data<float>().begin(), y->data<float>().end()),
              (std::vector<float>{20, 42, 64}));
}

// Constant weights are laid out once when the session is built; the products read that copy,
// whatever the threads, and a weight a caller may replace is read as given.
TEST(Session, ProductsWithConstantWeights) {
    struct Case {
        const char* name;
        const char* op;
        std::vector<int64_t> a_shape, b_shape;
        bool trans_a = false, trans_b = false;
        float alpha = 1.0f, beta = 0.0f;
        bool replaceable = false;  // B is also a graph input, fed a different matrix
    };
    // The MatMul cases vary A's rank. One has k = 0, so every output is a sum of nothing, which is
    // 0. The Gemm cases cover transB with alpha 0.5 and beta 2, and transA with alpha 1 and beta
    // 1.
    const Case cases[] = {
        {"matmul over a batch of rows", "MatMul", {2, 3, 5}, {5, 37}},
        {"matmul of a vector", "MatMul", {5}, {5, 4}},
        {"matmul with an empty sum", "MatMul", {3, 0}, {0, 4}},
        {"matmul with a replaceable weight", "MatMul", {4, 6}, {6, 33}, false, false, 1, 0, true},
        {"gemm with transposed weights and bias", "Gemm", {3, 5}, {37, 5}, false, true, 0.5f, 2},
        {"gemm with a transposed input", "Gemm", {5, 3}, {5, 9}, true, false, 1, 1},
    };
    for (const Case& c : cases)
        for (int threads : {1, 4}) {
            SCOPED_TRACE(fmt::format("{}, {} threads", c.name, threads));
            const bool gemm = std::string(c.op) == "Gemm";
            // k is the shared dimension: A's first when transposed, otherwise its last. For {2, 3,
            // 5}, k = 5.
            const int64_t k = c.trans_a ? c.a_shape.front() : c.a_shape.back();
            // Rows of the product: A's leading dimensions, or its columns when transposed.
            int64_t m = 1;
            // For example {2, 3, 5} gives m = 6, and Gemm with transA over {5, 3} gives m = 3.
            if (c.trans_a)
                m = c.a_shape.back();
            else
                for (std::size_t d = 0; d + 1 < c.a_shape.size(); ++d) m *= c.a_shape[d];
            // n is B's first dimension when transposed, otherwise its last. {37, 5} with transB
            // gives n = 37.
            const int64_t n = c.trans_b ? c.b_shape.front() : c.b_shape.back();
            std::vector<float> a(static_cast<std::size_t>(element_count(c.a_shape)));
            std::vector<float> w(static_cast<std::size_t>(element_count(c.b_shape)));
            std::vector<float> given(w.size()), bias(static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(float(i) * 0.37f);
            for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::cos(float(i) * 0.11f);
            // given differs from w everywhere it matters, so the replaceable case shows which of
            // the two matrices the product read.
            for (std::size_t i = 0; i < w.size(); ++i) given[i] = 0.5f - float(i % 7);
            for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = float(i) - 3.0f;
            ModelBuilder b;
            b.input("a", c.a_shape).output("y");
            b.initializer("w", c.b_shape, w);
            // Declaring w as a graph input too turns the initializer into a default that a given
            // tensor replaces.
            if (c.replaceable) b.input("w", c.b_shape);
            std::vector<std::string> in{"a", "w"};
            if (gemm) {
                // Gemm's C is a bias of n values broadcast over the rows.
                b.initializer("c", {n}, bias);
                in.push_back("c");
            }
            auto* node = b.node(c.op, in, {"y"});
            // Sets one INT or FLOAT attribute. Only the argument matching is_int is used, and the
            // other is ignored.
            const auto attribute = [node](const char* name, float f, int64_t i, bool is_int) {
                auto* at = node->add_attribute();
                at->set_name(name);
                at->set_type(is_int ? pb::AttributeProto::INT : pb::AttributeProto::FLOAT);
                is_int ? at->set_i(i) : at->set_f(f);
            };
            if (gemm) {
                // transA and transB pass the bools as the integers 0 or 1.
                attribute("transA", 0, c.trans_a, true);
                attribute("transB", 0, c.trans_b, true);
                attribute("alpha", c.alpha, 0, false);
                attribute("beta", c.beta, 0, false);
            }
            auto session = Session::create(b.bytes(), on_threads(threads));
            ASSERT_TRUE(session) << session.error();
            const Tensor ta = Tensor::from<float>(c.a_shape, a);
            const Tensor tw = Tensor::from<float>(c.b_shape, given);
            std::vector<NamedTensor> inputs{{"a", ta}};
            if (c.replaceable) inputs.push_back({"w", tw});
            // Each thread count builds its own session, so a layout prepared for one pool size is
            // never reused by the other.
            ASSERT_TRUE((*session)->run(inputs));
            const Tensor* y = *(*session)->output("y");
            ASSERT_EQ(y->size(), m * n);
            // The expected values use the matrix the run was meant to read: given when it was fed,
            // otherwise the initializer.
            const std::vector<float>& weights = c.replaceable ? given : w;
            for (int64_t i = 0; i < m; ++i)
                for (int64_t j = 0; j < n; ++j) {
                    double sum = 0.0;
                    for (int64_t p = 0; p < k; ++p) {
                        // When transposed, element (i, p) of op(A) sits at a[p · m + i], and
                        // op(B)'s (p, j) at weights[j · k + p].
                        const float x = c.trans_a ? a[p * m + i] : a[i * k + p];
                        const float v = c.trans_b ? weights[j * k + p] : weights[p * n + j];
                        sum += double{x} * double{v};
                    }
                    // Gemm computes alpha · A·B + beta · C. For MatMul alpha stays 1 and beta 0,
                    // so the bias drops out.
                    const double want = c.alpha * sum + c.beta * bias[j];
                    ASSERT_NEAR(y->data<float>()[i * n + j], want, 1e-5) << i << "," << j;
                }
        }
}

// A product against constant weights computes the bias Add and a SiLU after it while storing,
// only where nothing else reads the values in between; every output the graph names is right
// whichever nodes were folded together.
TEST(Session, ProductsFoldTheBiasAndSiluAfterThem) {
    constexpr int64_t kK = 37, kN = 45;
    struct Case {
        const char* name;
        std::vector<int64_t> x_shape;
        bool silu = false, gate_first = false;
        std::vector<const char*> outputs;
        bool bias_as_row = false;   // bias [1, n]: broadcast, not a vector
        bool replaceable = false;   // the weight is also a graph input
        bool extra_reader = false;  // Neg reads the biased value too
    };
    // In every case the values another reader sees stay exact. That reader may be an extra graph
    // output (product, biased or gate) or the Neg node reading biased. bias_as_row gives a [1, n]
    // bias that broadcasts to the same sums as a vector.
    const Case cases[] = {
        {"bias", {5, kK}, false, false, {"biased"}},
        {"bias over a batch of rows", {2, 3, kK}, false, false, {"biased"}},
        {"bias and silu", {9, kK}, true, false, {"silu"}},
        {"silu with the gate first", {9, kK}, true, true, {"silu"}},
        {"silu of one vector", {kK}, true, false, {"silu"}},
        {"the product is also an output", {4, kK}, true, false, {"silu", "product"}},
        {"the biased value is also an output", {4, kK}, true, false, {"silu", "biased"}},
        {"the gate is also an output", {4, kK}, true, false, {"silu", "gate"}},
        {"another node reads the biased value",
         {4, kK},
         true,
         false,
         {"silu", "negated"},
         false,
         false,
         true},
        {"a bias row", {4, kK}, true, false, {"silu"}, true},
        {"a replaceable weight", {4, kK}, true, false, {"silu"}, false, true},
    };
    std::vector<float> w(kK * kN), bias(kN);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::cos(float(i) * 0.23f) * 0.4f;
    for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = float(i % 11) - 5.0f;
    for (const Case& c : cases)
        for (int threads : {1, 4}) {
            SCOPED_TRACE(fmt::format("{}, {} threads", c.name, threads));
            ModelBuilder b;
            b.input("x", c.x_shape);
            for (const char* out : c.outputs) b.output(out);
            // w and bias are initializers, so they are constant unless the replaceable case also
            // declares w as an input.
            b.initializer("w", {kK, kN}, w);
            if (c.replaceable) b.input("w", {kK, kN});
            if (c.bias_as_row)
                b.initializer("bias", {1, kN}, bias);
            else
                b.initializer("bias", {kN}, bias);
            b.node("MatMul", {"x", "w"}, {"product"});
            // The bias is Add's first operand and the product its second.
            b.node("Add", {"bias", "product"}, {"biased"});
            if (c.silu) {
                b.node("Sigmoid", {"biased"}, {"gate"});
                // gate_first swaps Mul's operands. Sigmoid(v) · v and v · Sigmoid(v) are the same
                // SiLU.
                if (c.gate_first)
                    b.node("Mul", {"gate", "biased"}, {"silu"});
                else
                    b.node("Mul", {"biased", "gate"}, {"silu"});
            }
            if (c.extra_reader) b.node("Neg", {"biased"}, {"negated"});
            auto session = Session::create(b.bytes(), on_threads(threads));
            ASSERT_TRUE(session) << session.error();
            const std::vector<float> x =
                wave(static_cast<std::size_t>(element_count(c.x_shape)), 0.31f, 2.0f);
            const Tensor tx = Tensor::from<float>(c.x_shape, x);
            const Tensor tw = Tensor::from<float>(std::vector<int64_t>{kK, kN}, w);
            std::vector<NamedTensor> inputs{{"x", tx}};
            if (c.replaceable) inputs.push_back({"w", tw});
            ASSERT_TRUE((*session)->run(inputs));
            // The product's rows are all of x's dimensions except the last. {2, 3, 37} gives 6,
            // and a vector {37} gives 1.
            const int64_t rows = static_cast<int64_t>(x.size()) / kK;
            for (const char* name : c.outputs) {
                SCOPED_TRACE(name);
                const Tensor* y = *(*session)->output(name);
                ASSERT_EQ(y->size(), rows * kN);
                // The output keeps x's leading dimensions and replaces the last with kN.
                Shape shape(c.x_shape.begin(), c.x_shape.end());
                shape.back() = kN;
                ASSERT_EQ(y->shape(), shape);
                const std::string out = name;
                for (int64_t i = 0; i < rows; ++i)
                    for (int64_t j = 0; j < kN; ++j) {
                        double v = 0.0;
                        for (int64_t p = 0; p < kK; ++p)
                            v += double{x[i * kK + p]} * double{w[p * kN + j]};
                        // Only 'product' leaves out the bias; every other named value starts from
                        // v + bias[j].
                        if (out != "product") v += bias[j];
                        const double gate = 1.0 / (1.0 + std::exp(-v));
                        // For example, at v = 0 the gate is 0.5 and silu 0. At v = 2 the gate is
                        // about 0.881 and silu about 1.762.
                        const double want = out == "silu"      ? v * gate
                                            : out == "gate"    ? gate
                                            : out == "negated" ? -v
                                                               : v;
                        ASSERT_NEAR(y->data<float>()[i * kN + j], want, 2e-5) << i << "," << j;
                    }
            }
        }
}

// A gated feed-forward, Mul(up, SiLU(gate)) with both products over the same rows, becomes one
// step of the gate's product that reads the other's result; other arrangements run as written.
TEST(Session, GatedProductsFoldIntoTheGateProduct) {
    // Enough work for the threads, and more rows than one tile.
    constexpr int64_t kK = 64, kN = 330, kRows = 26;
    struct Case {
        const char* name;
        bool factor_first = false;
        bool up_bias = true;
        bool up_silu = false;        // both sides SiLU: the Mul folds into one of them only
        bool up_other_rows = false;  // up reads Neg(x): not the same rows
        bool gate_written_first = false;
        std::vector<const char*> outputs = {"h"};
    };
    // Positional initialisers fill the fields in declaration order. For example {"both sides
    // SiLU", false, true, true} sets factor_first false, up_bias true and up_silu true.
    const Case cases[] = {
        {"gated"},
        {"the factor first", true},
        {"an up product without bias", false, false},
        {"both sides SiLU", false, true, true},
        {"up over other rows", false, true, false, true},
        {"the gate written before up", false, true, false, false, true},
        {"up is also an output", false, true, false, false, false, {"h", "up"}},
    };
    std::vector<float> wu(kK * kN), wg(kK * kN), bu(kN), bg(kN);
    for (std::size_t i = 0; i < wu.size(); ++i) wu[i] = std::cos(float(i) * 0.19f) * 0.5f;
    for (std::size_t i = 0; i < wg.size(); ++i) wg[i] = std::sin(float(i) * 0.41f) * 0.5f;
    for (std::size_t i = 0; i < bu.size(); ++i) bu[i] = float(i % 7) * 0.3f - 1.0f;
    for (std::size_t i = 0; i < bg.size(); ++i) bg[i] = 1.0f - float(i % 5) * 0.4f;
    // x is [2, 13, 64]: 26 rows split across two batches, matching the output shape checked below.
    const std::vector<int64_t> x_shape{2, kRows / 2, kK};
    const std::vector<float> x = wave(kRows * kK, 0.27f, 1.5f);
    const Tensor tx = Tensor::from<float>(x_shape, x);
    for (const Case& c : cases)
        for (int threads : {1, 4}) {
            SCOPED_TRACE(fmt::format("{}, {} threads", c.name, threads));
            ModelBuilder b;
            b.input("x", x_shape);
            for (const char* out : c.outputs) b.output(out);
            b.initializer("wu", {kK, kN}, wu).initializer("wg", {kK, kN}, wg);
            b.initializer("bu", {kN}, bu).initializer("bg", {kN}, bg);
            // Builds up = x·wu (or Neg(x)·wu), adds bu when up_bias or up_silu is set, then
            // applies SiLU when up_silu is set. The last node always writes 'up', so the final Mul
            // reads the same name in every case.
            const auto up = [&] {
                const char* rows = "x";
                if (c.up_other_rows) {
                    b.node("Neg", {"x"}, {"negated"});
                    rows = "negated";
                }
                b.node("MatMul", {rows, "wu"}, {c.up_bias || c.up_silu ? "up_product" : "up"});
                if (c.up_bias || c.up_silu)
                    b.node("Add", {"up_product", "bu"}, {c.up_silu ? "up_biased" : "up"});
                if (c.up_silu) {
                    b.node("Sigmoid", {"up_biased"}, {"up_gate"});
                    b.node("Mul", {"up_biased", "up_gate"}, {"up"});
                }
            };
            // The gate side is always biased and passed through SiLU, and its result is named
            // silu.
            const auto gate = [&] {
                b.node("MatMul", {"x", "wg"}, {"gate_product"});
                b.node("Add", {"gate_product", "bg"}, {"gate_biased"});
                b.node("Sigmoid", {"gate_biased"}, {"gate"});
                b.node("Mul", {"gate_biased", "gate"}, {"silu"});
            };
            // gate_written_first changes only the order of the node list; the result must not
            // depend on it.
            if (c.gate_written_first) {
                gate();
                up();
            } else {
                up();
                gate();
            }
            // factor_first swaps the final Mul's operands; both orders give the same h.
            if (c.factor_first)
                b.node("Mul", {"up", "silu"}, {"h"});
            else
                b.node("Mul", {"silu", "up"}, {"h"});
            auto session = Session::create(b.bytes(), on_threads(threads));
            ASSERT_TRUE(session) << session.error();
            ASSERT_TRUE((*session)->run({{"x", tx}}));
            const auto silu = [](double v) { return v / (1.0 + std::exp(-v)); };
            for (const char* name : c.outputs) {
                SCOPED_TRACE(name);
                const Tensor* y = *(*session)->output(name);
                ASSERT_EQ(y->shape(), Shape({2, kRows / 2, kN}));
                for (int64_t i = 0; i < kRows; ++i)
                    for (int64_t j = 0; j < kN; ++j) {
                        // g starts from bg[j] and always reads x. u gets bu[j] afterwards only
                        // when the up side is biased, and reads −x when up_other_rows is set.
                        double u = 0.0, g = bg[j];
                        for (int64_t p = 0; p < kK; ++p) {
                            const double xv = x[i * kK + p];
                            u += (c.up_other_rows ? -xv : xv) * wu[p * kN + j];
                            g += xv * wg[p * kN + j];
                        }
                        if (c.up_bias || c.up_silu) u += bu[j];
                        if (c.up_silu) u = silu(u);
                        // 'up' is checked as it stands before the final Mul; every other name is h
                        // = up · SiLU(gate).
                        const double want = std::string(name) == "up" ? u : u * silu(g);
                        ASSERT_NEAR(y->data<float>()[i * kN + j], want, 2e-5) << i << "," << j;
                    }
            }
        }
}

// Products of one input by constant weights run as one product over the weights side by side;
// each member's output and shape, and every value read besides, are as the graph writes them.
TEST(Session, ProductsOfOneInputRunAsOne) {
    constexpr int64_t kK = 40;
    // Each weight is [40, width], so the members produce 45, 32, 70 or 7 columns from the same
    // rows.
    const std::map<std::string, int64_t> widths{{"w0", 45}, {"w1", 32}, {"w2", 70}, {"w3", 7}};
    struct Member {
        const char* weight;  // two members may share one
        bool bias = true;
        bool silu = false;
        bool other_rows = false;  // reads Neg(x)
    };
    struct Case {
        const char* name;
        std::vector<Member> members;
        std::vector<int64_t> x_shape = {2, 5, kK};
        bool weight_read_elsewhere = false;  // Neg(w0) is an output too
        bool replaceable = false;            // w1 is also a graph input
    };
    const Case cases[] = {
        {"three biased products", {{"w0"}, {"w1"}, {"w2"}}},
        {"products without bias", {{"w0", false}, {"w1", false}}},
        {"one vector of rows", {{"w0"}, {"w1"}}, {kK}},
        {"many rows", {{"w0"}, {"w1"}, {"w3"}}, {37, kK}},
        {"biased and plain mixed", {{"w0"}, {"w1", false}, {"w2"}, {"w3", false}}},
        {"a SiLU member runs alone", {{"w0"}, {"w1", true, true}, {"w2"}}},
        {"one member over other rows", {{"w0"}, {"w1", true, false, true}, {"w3"}}},
        {"a weight shared by two members", {{"w0"}, {"w0"}, {"w1"}}},
        {"a weight read by another node", {{"w0"}, {"w1"}}, {2, 5, kK}, true},
        {"a replaceable weight", {{"w0"}, {"w1"}, {"w2"}}, {2, 5, kK}, false, true},
    };
    std::map<std::string, std::vector<float>> weights;
    for (const auto& [name, width] : widths) {
        auto& w = weights[name];
        w.resize(static_cast<std::size_t>(kK * width));
        // Each weight's values depend on its width too, so no two weights are equal.
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = std::cos(float(i) * 0.17f + float(width)) * 0.5f;
    }
    // The values given for w1 where it is a graph input.
    std::vector<float> replacement = weights["w1"];
    // The fed w1 is −w1 / 2, so it shows in the result whether w1 was read from the input or from
    // the initializer.
    for (float& v : replacement) v = -v * 0.5f;
    const Tensor tw = Tensor::from<float>(std::vector<int64_t>{kK, 32}, replacement);
    for (const Case& c : cases)
        for (int threads : {1, 4}) {
            SCOPED_TRACE(fmt::format("{}, {} threads", c.name, threads));
            ModelBuilder b;
            b.input("x", c.x_shape);
            if (c.replaceable) b.input("w1", {kK, 32});
            // Neg(x) is always built as 'other', even when no member reads it.
            b.node("Neg", {"x"}, {"other"});
            std::set<std::string> declared;
            std::vector<std::string> outputs;
            std::vector<std::vector<float>> biases;
            for (std::size_t m = 0; m < c.members.size(); ++m) {
                const Member& member = c.members[m];
                const int64_t width = widths.at(member.weight);
                // set::insert returns false for a repeated weight, so a shared weight gets a
                // single initializer read by two MatMuls.
                if (declared.insert(member.weight).second)
                    b.initializer(member.weight, {kK, width}, weights[member.weight]);
                std::string value = fmt::format("p{}", m);
                b.node("MatMul", {member.other_rows ? "other" : "x", member.weight}, {value});
                std::vector<float> bias;
                if (member.bias) {
                    for (int64_t j = 0; j < width; ++j)
                        bias.push_back(float((j + int64_t(m)) % 9) * 0.25f - 1.0f);
                    b.initializer(fmt::format("b{}", m), {width}, bias);
                    b.node("Add", {value, fmt::format("b{}", m)}, {fmt::format("y{}", m)});
                    value = fmt::format("y{}", m);
                }
                if (member.silu) {
                    b.node("Sigmoid", {value}, {fmt::format("s{}", m)});
                    b.node("Mul", {value, fmt::format("s{}", m)}, {fmt::format("z{}", m)});
                    value = fmt::format("z{}", m);
                }
                // Each member's last value is a graph output, so every member's result can be
                // read.
                b.output(value);
                outputs.push_back(value);
                biases.push_back(bias);
            }
            // Neg reads w0 directly, so the weight as stored must stay readable beside whatever
            // the joined product uses.
            if (c.weight_read_elsewhere) {
                b.node("Neg", {"w0"}, {"negated_w0"});
                b.output("negated_w0");
            }
            auto session = Session::create(b.bytes(), on_threads(threads));
            ASSERT_TRUE(session) << session.error();
            const std::vector<float> x =
                wave(static_cast<std::size_t>(element_count(c.x_shape)), 0.29f, 1.5f);
            const Tensor tx = Tensor::from<float>(c.x_shape, x);
            std::vector<NamedTensor> inputs{{"x", tx}};
            if (c.replaceable) inputs.push_back({"w1", tw});
            const int64_t rows = static_cast<int64_t>(x.size()) / kK;
            // Two runs with the same inputs: the second shows that the first left the combined
            // weights and biases intact.
            for (int run = 0; run < 2; ++run) {
                SCOPED_TRACE(fmt::format("run {}", run));
                ASSERT_TRUE((*session)->run(inputs));
                for (std::size_t m = 0; m < c.members.size(); ++m) {
                    const Member& member = c.members[m];
                    SCOPED_TRACE(outputs[m]);
                    const int64_t width = widths.at(member.weight);
                    // The replacement applies only to w1, and only in the replaceable case.
                    const std::vector<float>& w =
                        c.replaceable && std::string(member.weight) == "w1"
                            ? replacement
                            : weights[member.weight];
                    const Tensor* y = *(*session)->output(outputs[m]);
                    Shape shape(c.x_shape.begin(), c.x_shape.end());
                    shape.back() = width;
                    ASSERT_EQ(y->shape(), shape);
                    for (int64_t i = 0; i < rows; ++i)
                        for (int64_t j = 0; j < width; ++j) {
                            double v = 0.0;
                            for (int64_t p = 0; p < kK; ++p) {
                                const double xv = x[i * kK + p];
                                v += (member.other_rows ? -xv : xv) * w[p * width + j];
                            }
                            if (member.bias) v += biases[m][j];
                            // SiLU written as v / (1 + e^−v), the same as v · Sigmoid(v).
                            if (member.silu) v = v / (1.0 + std::exp(-v));
                            ASSERT_NEAR(y->data<float>()[i * width + j], v, 2e-5) << i << "," << j;
                        }
                }
                if (c.weight_read_elsewhere) {
                    const Tensor* y = *(*session)->output("negated_w0");
                    // kK · 45 elements, since w0 is [40, 45].
                    ASSERT_EQ(y->size(), kK * 45);
                    for (std::size_t i = 0; i < weights["w0"].size(); ++i)
                        ASSERT_EQ(y->data<float>()[i], -weights["w0"][i]) << i;
                }
            }
        }
}

// Element-wise operators, Softmax along a middle axis and LayerNormalization split their
// work over the threads; every element is computed as on one thread.
TEST(Session, ThreadedElementwiseWorkGivesTheSingleThreadedResult) {
    // x is [4, 300, 50]. mask [4, 1, 50] broadcasts over the middle axis.
    const std::vector<int64_t> shape{4, 300, 50};
    // Opset 17, in which LayerNormalization exists in the default domain.
    ModelBuilder b(8, 17);
    b.input("x", shape).input("mask", {4, 1, 50}).output("y");
    std::vector<float> bias(50), scale(50);
    for (std::size_t i = 0; i < 50; ++i) bias[i] = 0.1f * float(i) - 2.0f;
    for (std::size_t i = 0; i < 50; ++i) scale[i] = 1.0f + 0.01f * float(i);
    b.initializer("bias", {50}, bias).initializer("scale", {50}, scale);
    b.node("Add", {"x", "bias"}, {"biased"});
    b.node("Add", {"biased", "mask"}, {"masked"});
    b.node("Sigmoid", {"masked"}, {"gate"});
    b.node("Mul", {"masked", "gate"}, {"silu"});
    auto* softmax = b.node("Softmax", {"silu"}, {"weights"});
    auto* axis = softmax->add_attribute();
    axis->set_name("axis");
    axis->set_type(pb::AttributeProto::INT);
    // Softmax over axis 1, the middle axis of length 300, so each reduction steps through elements
    // 50 apart.
    axis->set_i(1);
    // LayerNormalization's scale and bias are the initializers above, with bias shared with the
    // first Add.
    b.node("LayerNormalization", {"weights", "scale", "bias"}, {"y"});
    std::vector<float> x(4 * 300 * 50), mask(4 * 50);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 3.0f * std::sin(float(i) * 0.013f);
    // Every ninth mask entry is −10000. It drives those Sigmoid gates to about 0, and the SiLU
    // products to about 0, before Softmax.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 9 == 0 ? -10000.0f : 0.0f;
    const Tensor tx = Tensor::from<float>(shape, x);
    const Tensor tmask = Tensor::from<float>(std::vector<int64_t>{4, 1, 50}, mask);
    std::vector<std::vector<float>> results;
    for (int threads : {1, 4}) {
        auto session = Session::create(b.bytes(), on_threads(threads));
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE((*session)->run({{"x", tx}, {"mask", tmask}}));
        const auto y = (*(*session)->output("y"))->data<float>();
        results.emplace_back(y.begin(), y.end());
    }
    ASSERT_EQ(results[0].size(), x.size());
    // Compared with ASSERT_EQ, not a tolerance, so any change in how a reduction is split across
    // threads shows up.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(results[1][i], results[0][i]) << i;
}

// A quantised LSTM's single step (a decoder's) takes its input and recurrent products in one
// pass over the threads: each gate column must meet its own weights and scales, and one and
// four threads give the same bytes. Checked against the step written out in double.
TEST(Session, QuantizedLstmStepMatchesItsDefinitionOnAnyThreadCount) {
    // Large enough for the threads: 2 × 640 × (256 + 160) multiply-adds.
    constexpr int64_t kBatch = 2, kInput = 256, kHidden = 160, kGates = 4 * kHidden;
    struct Case {
        const char* name;
        int type;      // of W and R
        int32_t zero;  // their zero point
    };
    // Signed weights with zero point 0, and unsigned weights with zero point 128.
    for (const Case& c : {Case{"int8 without zero point", pb::TensorProto::INT8, 0},
                          Case{"uint8 with zero point", pb::TensorProto::UINT8, 128}}) {
        SCOPED_TRACE(c.name);
        const bool is_signed = c.type == pb::TensorProto::INT8;
        // Weight values as stored ([input, 4H] and [H, 4H]) and their per-column scales.
        std::vector<int32_t> w(kInput * kGates), r(kHidden * kGates);
        // Signed values stay within −125..125 and unsigned ones within 0..250. R follows the same
        // pattern with −124..124 and 0..248.
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<int32_t>((i * 37 + 11) % 251) - (is_signed ? 125 : 0);
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<int32_t>((i * 53 + 7) % 249) - (is_signed ? 124 : 0);
        std::vector<float> w_scale(kGates), r_scale(kGates), bias(2 * kGates);
        for (int64_t g = 0; g < kGates; ++g) {
            // Scales per gate column. The input scale runs from 0.0005 up to 0.00146, and the
            // recurrent one from 0.0009 down to 0.00046.
            w_scale[g] = 0.0005f + 0.00001f * static_cast<float>(g % 97);
            r_scale[g] = 0.0009f - 0.000005f * static_cast<float>(g % 89);
        }
        // bias holds 2 · 4H values, the first 4H for the input and the next 4H for the recurrent
        // products, and the reference adds both per gate.
        for (std::size_t i = 0; i < bias.size(); ++i)
            bias[i] = 0.05f * std::sin(static_cast<float>(i));
        std::vector<float> x(kBatch * kInput), h0(kBatch * kHidden), c0(kBatch * kHidden);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = 2.0f * std::sin(0.37f * float(i));
        for (std::size_t i = 0; i < h0.size(); ++i) h0[i] = 0.8f * std::cos(0.23f * float(i));
        for (std::size_t i = 0; i < c0.size(); ++i) c0[i] = std::sin(0.11f * float(i) + 1.0f);

        // Opset 17 plus the com.microsoft domain at version 1, which the DynamicQuantizeLSTM node
        // below is assigned to.
        ModelBuilder b(8, 17);
        auto* ms = b.model.add_opset_import();
        ms->set_domain("com.microsoft");
        ms->set_version(1);
        b.input("x", {1, kBatch, kInput}).input("h0", {1, kBatch, kHidden});
        b.input("c0", {1, kBatch, kHidden}).output("y_h").output("y_c");
        // Writes an initializer of W and R's element type, one byte per value. The char cast keeps
        // the low eight bits of each int32, which is how both int8 and uint8 values are stored.
        const auto integers = [&](const char* name, std::vector<int64_t> dims,
                                  const std::vector<int32_t>& values) {
            auto* t = b.model.mutable_graph()->add_initializer();
            t->set_name(name);
            t->set_data_type(c.type);
            for (int64_t d : dims) t->add_dims(d);
            std::string raw;
            for (int32_t v : values) raw.push_back(static_cast<char>(v));
            t->set_raw_data(raw);
        };
        integers("w", {1, kInput, kGates}, w);
        integers("r", {1, kHidden, kGates}, r);
        // One zero point per gate column, all equal to c.zero.
        integers("w_zero", {1, kGates}, std::vector<int32_t>(kGates, c.zero));
        integers("r_zero", {1, kGates}, std::vector<int32_t>(kGates, c.zero));
        b.initializer("b", {1, 2 * kGates}, bias);
        b.initializer("w_scale", {1, kGates}, w_scale).initializer("r_scale", {1, kGates}, r_scale);
        // Empty names mark optional inputs that are left out. The empty first output leaves the
        // full sequence output unrequested, so only y_h and y_c are produced.
        auto* lstm = b.node(
            "DynamicQuantizeLSTM",
            {"x", "w", "r", "b", "", "h0", "c0", "", "w_scale", "w_zero", "r_scale", "r_zero"},
            {"", "y_h", "y_c"});
        lstm->set_domain("com.microsoft");
        auto* size = lstm->add_attribute();
        size->set_name("hidden_size");
        size->set_type(pb::AttributeProto::INT);
        size->set_i(kHidden);

        // Each operand quantised to uint8 over all its values, as DynamicQuantizeLinear does.
        const auto quantized = [](const std::vector<float>& v) {
            // The range always includes 0, so the zero point falls within 0..255. For example,
            // values spanning −1..2 give scale 3/255 and zero point 85.
            float low = 0.0f, high = 0.0f;
            for (float f : v) low = std::min(low, f), high = std::max(high, f);
            const float scale = (high - low) / 255.0f;
            const float zero = std::clamp(std::nearbyint(-low / scale), 0.0f, 255.0f);
            std::vector<double> q(v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                q[i] = (std::clamp(std::nearbyint(v[i] / scale) + zero, 0.0f, 255.0f) - zero) *
                       double{scale};
            return q;
        };
        const std::vector<double> qx = quantized(x), qh = quantized(h0);
        const auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
        std::vector<double> want_h(kBatch * kHidden), want_c(kBatch * kHidden);
        for (int64_t n = 0; n < kBatch; ++n) {
            std::vector<double> gate(kGates);
            for (int64_t g = 0; g < kGates; ++g) {
                double sx = 0.0, sh = 0.0;
                for (int64_t k = 0; k < kInput; ++k)
                    sx += qx[n * kInput + k] * (w[k * kGates + g] - c.zero);
                for (int64_t k = 0; k < kHidden; ++k)
                    sh += qh[n * kHidden + k] * (r[k * kGates + g] - c.zero);
                // Each gate column takes the input sum times its own w_scale, plus the recurrent
                // sum times r_scale, plus both biases. The weights lose their zero point before
                // multiplying.
                gate[g] = sx * w_scale[g] + sh * r_scale[g] + bias[g] + bias[kGates + g];
            }
            // Gates in the order i, o, f, c.
            for (int64_t k = 0; k < kHidden; ++k) {
                // With H = 160, column k feeds the input gate, k + 160 the output gate, k + 320
                // the forget gate and k + 480 the cell candidate.
                const double i = sigmoid(gate[k]), o = sigmoid(gate[kHidden + k]),
                             f = sigmoid(gate[2 * kHidden + k]),
                             g = std::tanh(gate[3 * kHidden + k]);
                // The new cell is f · c0 + i · g and the new hidden state o · tanh(cell). With a
                // single step, y_h and y_c both hold this step's values.
                const double cell = f * c0[n * kHidden + k] + i * g;
                want_c[n * kHidden + k] = cell;
                want_h[n * kHidden + k] = o * std::tanh(cell);
            }
        }

        const Tensor tx = Tensor::from<float>(std::vector<int64_t>{1, kBatch, kInput}, x);
        const Tensor th = Tensor::from<float>(std::vector<int64_t>{1, kBatch, kHidden}, h0);
        const Tensor tc = Tensor::from<float>(std::vector<int64_t>{1, kBatch, kHidden}, c0);
        std::vector<std::vector<float>> results;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            auto session = Session::create(b.bytes(), on_threads(threads));
            ASSERT_TRUE(session) << session.error();
            ASSERT_TRUE((*session)->run({{"x", tx}, {"h0", th}, {"c0", tc}}));
            std::vector<float> got;
            for (const char* name : {"y_h", "y_c"}) {
                const auto values = (*(*session)->output(name))->data<float>();
                got.insert(got.end(), values.begin(), values.end());
            }
            // got holds y_h followed by y_c, each kBatch · kHidden = 320 values.
            ASSERT_EQ(got.size(), want_h.size() + want_c.size());
            for (std::size_t i = 0; i < want_h.size(); ++i) {
                // A tolerance of 1e-4 absorbs float accumulation measured against the double
                // reference.
                ASSERT_NEAR(got[i], want_h[i], 1e-4) << "h " << i;
                ASSERT_NEAR(got[want_h.size() + i], want_c[i], 1e-4) << "c " << i;
            }
            results.push_back(std::move(got));
        }
        // Apart from the tolerance, one and four threads must agree bit for bit.
        EXPECT_EQ(results[0], results[1]);
    }
}

// ConvInteger with constant weights gathers its positions, multiplies and lays the sums out by
// filter over the threads: one and four threads give the exact sums of the definition.
TEST(Session, ThreadedConvIntegerGivesExactSums) {
    struct Case {
        const char* name;
        std::vector<int64_t> x_shape, w_shape;  // [N, C, spatial...], [F, C / group, kernel...]
        int64_t group, stride, pad, dilation;
        int32_t x_zero;  // -1: no zero point given
    };
    const Case cases[] = {
        {"pointwise", {1, 64, 700}, {96, 64, 1}, 1, 1, 0, 1, -1},
        {"one channel, 3×3, stride 2", {1, 1, 64, 80}, {64, 1, 3, 3}, 1, 2, 1, 1, 7},
        {"grouped and dilated, two images", {2, 32, 600}, {64, 16, 3}, 2, 1, 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t dims = c.x_shape.size() - 2;
        const int64_t batch = c.x_shape[0], channels = c.x_shape[1], filters = c.w_shape[0];
        // Channels and filters divide evenly by group. The grouped case has 16 channels and 32
        // filters per group.
        const int64_t per_group = channels / c.group, filters_per_group = filters / c.group;
        std::vector<int64_t> in(c.x_shape.begin() + 2, c.x_shape.end());
        std::vector<int64_t> kernel(c.w_shape.begin() + 2, c.w_shape.end());
        std::vector<int64_t> out(dims);
        for (std::size_t d = 0; d < dims; ++d)
            out[d] = (in[d] + 2 * c.pad - c.dilation * (kernel[d] - 1) - 1) / c.stride + 1;
        const auto count = [](const std::vector<int64_t>& v) {
            int64_t n = 1;
            for (int64_t d : v) n *= d;
            return n;
        };
        const int64_t in_size = count(in), out_size = count(out), taps = count(kernel);
        std::vector<uint8_t> x(static_cast<std::size_t>(batch * channels * in_size));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>((i * 29 + 5) % 256);
        std::vector<int8_t> w(static_cast<std::size_t>(filters * per_group * taps));
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<int8_t>(static_cast<int>((i * 41 + 3) % 255) - 127);

        ModelBuilder b(8, 13);
        b.input("x", c.x_shape, pb::TensorProto::UINT8);
        // y is declared with one unknown dimension, but the run produces [N, F, spatial...], and
        // the check compares only the flat values.
        ModelBuilder::declare(b.model.mutable_graph()->add_output(), "y", pb::TensorProto::INT32,
                              {-1});
        // Adds a raw-data initializer of any element type. Empty dims make a scalar, which x_zero
        // uses.
        const auto bytes = [&](const char* name, int type, std::vector<int64_t> shape,
                               std::string raw) {
            auto* t = b.model.mutable_graph()->add_initializer();
            t->set_name(name);
            t->set_data_type(type);
            for (int64_t d : shape) t->add_dims(d);
            t->set_raw_data(std::move(raw));
        };
        bytes("w", pb::TensorProto::INT8, c.w_shape,
              std::string(reinterpret_cast<const char*>(w.data()), w.size()));
        std::vector<std::string> inputs{"x", "w"};
        // x_zero −1 leaves the input off, and the reference then subtracts 0.
        if (c.x_zero >= 0) {
            bytes("x_zero", pb::TensorProto::UINT8, {},
                  std::string(1, static_cast<char>(c.x_zero)));
            inputs.push_back("x_zero");
        }
        auto* node = b.node("ConvInteger", inputs, {"y"});
        // n = 0 writes a single INT. Otherwise it writes n copies of value as INTS, so pads of 1
        // in one dimension become [1, 1].
        const auto ints = [node](const char* name, int64_t value, std::size_t n) {
            auto* at = node->add_attribute();
            at->set_name(name);
            at->set_type(n ? pb::AttributeProto::INTS : pb::AttributeProto::INT);
            if (n)
                for (std::size_t i = 0; i < n; ++i) at->add_ints(value);
            else
                at->set_i(value);
        };
        ints("group", c.group, 0);
        ints("strides", c.stride, dims);
        ints("pads", c.pad, 2 * dims);
        ints("dilations", c.dilation, dims);

        const int32_t zero = std::max(c.x_zero, 0);
        std::vector<int32_t> want(static_cast<std::size_t>(batch * filters * out_size));
        for (int64_t n = 0; n < batch; ++n)
            for (int64_t f = 0; f < filters; ++f)
                for (int64_t o = 0; o < out_size; ++o) {
                    // Filter f belongs to group f / filters_per_group and reads only that group's
                    // channels.
                    const int64_t g = f / filters_per_group;
                    int64_t sum = 0;
                    for (int64_t ci = 0; ci < per_group; ++ci)
                        for (int64_t k = 0; k < taps; ++k) {
                            int64_t offset = 0, rest_o = o, rest_k = k;
                            bool inside = true;
                            // Splits the flat output index o and tap k into per-dimension
                            // positions, last dimension fastest. p is the input coordinate, and a
                            // tap outside [0, in[d]) lands in padding and adds nothing. For out
                            // [32, 40], o = 41 gives od = 1 in both dimensions.
                            for (std::size_t d = dims; d-- > 0;) {
                                const int64_t od = rest_o % out[d], kd = rest_k % kernel[d];
                                rest_o /= out[d];
                                rest_k /= kernel[d];
                                const int64_t p = od * c.stride - c.pad + kd * c.dilation;
                                inside = inside && p >= 0 && p < in[d];
                                int64_t stride = 1;
                                // Row-major stride of input dimension d: the product of all later
                                // input extents.
                                for (std::size_t e = d + 1; e < dims; ++e) stride *= in[e];
                                offset += p * stride;
                            }
                            if (!inside) continue;
                            const int64_t channel = g * per_group + ci;
                            const int32_t v = x[static_cast<std::size_t>(
                                                  (n * channels + channel) * in_size + offset)] -
                                              zero;
                            sum += int64_t{v} *
                                   w[static_cast<std::size_t>((f * per_group + ci) * taps + k)];
                        }
                    want[static_cast<std::size_t>((n * filters + f) * out_size + o)] =
                        static_cast<int32_t>(sum);
                }

        const Tensor tx = Tensor::from<uint8_t>(c.x_shape, x);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            auto session = Session::create(b.bytes(), on_threads(threads));
            ASSERT_TRUE(session) << session.error();
            // Two runs per session: the weights laid out during the first must serve the second
            // unchanged.
            for (int run = 0; run < 2; ++run) {
                ASSERT_TRUE((*session)->run({{"x", tx}}));
                const auto y = (*(*session)->output("y"))->data<int32_t>();
                ASSERT_EQ(std::vector<int32_t>(y.begin(), y.end()), want);
            }
        }
    }
}

// Bytes the heap holds now.
std::size_t heap_in_use() {
    // glibc's mallinfo2: uordblks counts bytes in chunks allocated from the heap and hblkhd bytes
    // in mmap'd blocks. Their sum therefore includes large buffers held outside the heap proper.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A packed weight is held once: its original is freed unless another node reads it, and both
// models still compute with it.
TEST(Session, PackedWeightsAreNotHeldTwice) {
    // 512 × 512 floats make 1,048,576 bytes.
    constexpr int64_t kSide = 512;  // a 1 MiB weight
    std::vector<float> w(kSide * kSide);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = float(i % 13) - 6.0f;
    std::vector<float> x(kSide, 0.0f);
    // With x zero except for a 1 at index 3, y = x·w is exactly row 3 of w, so the check needs no
    // tolerance.
    x[3] = 1.0f;  // picks row 3 of the weight
    const Tensor tx = Tensor::from<float>(std::vector<int64_t>{1, kSide}, x);
    enum Readers { kMatMulOnly, kAlsoAdded, kJoined };
    std::size_t held[3] = {};
    for (Readers readers : {kMatMulOnly, kAlsoAdded, kJoined}) {
        SCOPED_TRACE(readers == kAlsoAdded ? "also read by Add"
                     : readers == kJoined  ? "joined with a sibling product"
                                           : "read by MatMul only");
        ModelBuilder b;
        b.input("x", {1, kSide}).output("y");
        b.initializer("w", {kSide, kSide}, w);
        b.node("MatMul", {"x", "w"}, {"y"});
        // Add reads w directly, so the weight as stored must also be kept. sum is made a graph
        // output as well.
        if (readers == kAlsoAdded) b.output("sum").node("Add", {"w", "w"}, {"sum"});
        if (readers == kJoined)
            b.initializer("w2", {kSide, kSide}, w).output("y2").node("MatMul", {"x", "w2"}, {"y2"});
        // The model bytes are built before measuring, so the serialised model is not counted in
        // held.
        const std::vector<std::byte> bytes = b.bytes();
        const std::size_t before = heap_in_use();
        auto session = Session::create(bytes, {});
        ASSERT_TRUE(session) << session.error();
        // held counts everything create keeps: weights in whatever form, plans and buffers alike.
        held[readers] = heap_in_use() - before;
        ASSERT_TRUE((*session)->run({{"x", tx}}));
        for (const char* name : {"y", "y2"}) {
            if (readers != kJoined && std::string(name) == "y2") continue;
            const auto y = (*(*session)->output(name))->data<float>();
            for (int64_t j = 0; j < kSide; ++j) ASSERT_EQ(y[j], w[3 * kSide + j]) << j;
        }
        if (readers == kAlsoAdded) {
            const auto sum = (*(*session)->output("sum"))->data<float>();
            // sum[kSide + 5] is element (1, 5) of w + w.
            ASSERT_EQ(sum[kSide + 5], 2.0f * w[kSide + 5]);
        }
    }
    const std::size_t weight = kSide * kSide * sizeof(float);
    // Another reader of w must cost more than three quarters of a weight above the MatMul-only
    // case. Alone, the weight stays under two copies, and two joined weights stay under three.
    EXPECT_GT(held[kAlsoAdded], held[kMatMulOnly] + weight * 3 / 4);
    EXPECT_LT(held[kMatMulOnly], 2 * weight);
    EXPECT_LT(held[kJoined], 3 * weight);
}

TEST(ModelLoader, RefusesTensorsWhoseDataDoesNotFit) {
    pb::TensorProto t;
    t.set_data_type(pb::TensorProto::FLOAT);
    // 10^13 floats would need 4 · 10^13 bytes, and this is reported as too large rather than as a
    // mismatch with the 8 raw bytes.
    t.add_dims(10'000'000'000'000);
    t.set_raw_data(std::string(8, '\0'));
    std::string bytes = t.SerializeAsString();
    auto loaded = load_tensor({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "load model: tensor '' is too large");
    t.clear_dims();
    // Three floats need 12 bytes, but raw_data still holds 8.
    t.add_dims(3);
    bytes = t.SerializeAsString();
    loaded = load_tensor({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "load model: tensor '' holds 8 bytes, expected 12");
    t.clear_raw_data();
    // External data is refused outright, with no raw bytes present, and the message names the
    // tensor.
    t.set_data_location(pb::TensorProto::EXTERNAL);
    t.set_name("w");
    bytes = t.SerializeAsString();
    loaded = load_tensor({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "load model: tensor 'w' uses external data");
}

TEST(DataType, HalfAndBFloat16RoundToNearestEven) {
    struct Case {
        float in;
        uint16_t half, bf16;
    };
    // Each row gives a float with its expected half bits and bfloat16 bits, and one row is a half
    // subnormal.
    const Case cases[] = {
        {1.0f, 0x3c00, 0x3f80},        {-2.5f, 0xc100, 0xc020},
        {65504.0f, 0x7bff, 0x4780},    {1e-7f, 0x0002, 0x33d7},  // a half subnormal
        {1.00390625f, 0x3c04, 0x3f80},  // bf16: halfway between, rounds to even
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(float_to_half(c.in).bits, c.half);
        EXPECT_EQ(float_to_bfloat16(c.in).bits, c.bf16);
        // Only the half conversion is checked both ways. The return trip must land within a
        // relative 1e-3, plus 1e-7 absolute for the subnormal.
        EXPECT_NEAR(half_to_float(Half{c.half}), c.in, std::abs(c.in) * 1e-3 + 1e-7);
    }
}

}  // namespace
}  // namespace ml::onnx
