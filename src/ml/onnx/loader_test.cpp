// Loader features beyond the conformance data: local functions, weights kept in place,
// external data confined to the model's folder, declared inputs.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "ml/onnx/inventory.h"
#include "ml/onnx/model_loader.h"
#include "ml/onnx/session.h"
#include "ml/onnx/test_model_builder.h"
#include "testing/test_paths.h"

namespace ml::onnx {
namespace {

using testing_support::ModelBuilder;
using testing_support::TempDir;
namespace pb = ::onnx;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller reads it.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Copies the elements, read as float, into a vector so tests can compare them with ==.
std::vector<float> values(const Tensor& t) {
    return {t.data<float>().begin(), t.data<float>().end()};
}

// y = Scaled(x) with Scaled(a) = Mul(Add(a, a), Constant(value_float = @factor)): a local
// function whose body uses an attribute reference and another local function.
ModelBuilder function_model(bool pass_factor) {
    ModelBuilder b(8, 13);
    // Imports the "local" domain at version 1; the call node and both functions belong to it.
    auto* local = b.model.add_opset_import();
    local->set_domain("local");
    local->set_version(1);
    b.input("x").output("y");
    auto* call = b.node("Scaled", {"x"}, {"y"}, "outer_call");
    call->set_domain("local");
    // When pass_factor is false the call has no "factor", and the Constant's value_float reference
    // stays unresolved.
    if (pass_factor) {
        auto* factor = call->add_attribute();
        factor->set_name("factor");
        factor->set_type(pb::AttributeProto::FLOAT);
        factor->set_f(3.0f);
    }

    // Doubled(a) = Add(a, a).
    auto* doubled = b.model.add_functions();
    doubled->set_name("Doubled");
    doubled->set_domain("local");
    doubled->add_input("a");
    doubled->add_output("b");
    auto* set = doubled->add_opset_import();
    set->set_domain("");
    set->set_version(13);
    *doubled->add_node() = ModelBuilder::make_node("Add", {"a", "a"}, {"b"}, "add");

    auto* scaled = b.model.add_functions();
    scaled->set_name("Scaled");
    scaled->set_domain("local");
    scaled->add_input("a");
    scaled->add_output("out");
    // Declares "factor" so the body can refer to it.
    scaled->add_attribute("factor");
    *scaled->add_opset_import() = *set;
    auto* inner_set = scaled->add_opset_import();
    inner_set->set_domain("local");
    inner_set->set_version(1);
    auto* inner_call = scaled->add_node();
    *inner_call = ModelBuilder::make_node("Doubled", {"a"}, {"twice"}, "inner_call");
    inner_call->set_domain("local");
    auto* constant = scaled->add_node();
    *constant = ModelBuilder::make_node("Constant", {}, {"k"}, "k");
    auto* value = constant->add_attribute();
    value->set_name("value_float");
    value->set_type(pb::AttributeProto::FLOAT);
    // The float comes from the caller's "factor". With 3, x = {1, 2, -4} becomes {2, 4, -8} after
    // Doubled and {6, 12, -24} after Mul.
    value->set_ref_attr_name("factor");
    // Same inner names as the caller's graph would not clash: each call gets its own prefix.
    *scaled->add_node() = ModelBuilder::make_node("Mul", {"twice", "k"}, {"out"}, "mul");
    return b;
}

TEST(ModelLoader, InlinesLocalFunctionsWithTheirAttributes) {
    auto session = Session::create(function_model(true).bytes(), {});
    ASSERT_TRUE(session) << session.error();
    const Tensor x = Tensor::from<float>({3}, {1, 2, -4});
    ASSERT_TRUE((*session)->run({{"x", x}}));
    EXPECT_EQ(values(**(*session)->output("y")), (std::vector<float>{6, 12, -24}));

    auto model = load_model(function_model(true).bytes());
    ASSERT_TRUE(model);
    std::vector<std::string> ops;
    for (const Node& node : model->graph.nodes) ops.push_back(node.op_type);
    // After loading, only the function bodies remain, in call order; no node named after a
    // function is left.
    EXPECT_EQ(ops, (std::vector<std::string>{"Add", "Constant", "Mul"}));
    EXPECT_EQ(model->graph.nodes[0].operator_set, 13);

    // Without the attribute the Constant has no value, which its kernel refuses.
    auto unset = Session::create(function_model(false).bytes(), {});
    EXPECT_FALSE(unset);
}

// "Loop" in the "local" domain is a function whose body calls itself. Loading must fail with a
// depth error rather than expand without end.
TEST(ModelLoader, FunctionsCallingThemselvesAreRefused) {
    ModelBuilder b(8, 13);
    auto* local = b.model.add_opset_import();
    local->set_domain("local");
    local->set_version(1);
    b.input("x").output("y");
    b.node("Loop", {"x"}, {"y"})->set_domain("local");
    auto* f = b.model.add_functions();
    f->set_name("Loop");
    f->set_domain("local");
    f->add_input("a");
    f->add_output("b");
    *f->add_node() = ModelBuilder::make_node("Loop", {"a"}, {"b"});
    f->mutable_node(0)->set_domain("local");
    auto model = load_model(b.bytes());
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), "load model: function 'Loop' nests too deeply");
}

// y = x + w, w stored as raw data in the file or in an external data file.
ModelBuilder weight_model(const std::string& location = "", int64_t offset = 0) {
    ModelBuilder b;
    b.input("x", {4}).output("y");
    b.node("Add", {"x", "w"}, {"y"});
    auto* w = b.model.mutable_graph()->add_initializer();
    w->set_name("w");
    w->set_data_type(pb::TensorProto::FLOAT);
    w->add_dims(4);
    const float data[] = {1, 2, 3, 4};
    // An empty location stores the four floats inline. Otherwise the tensor points to a file at
    // the given offset, with length 16 bytes, i.e. four floats.
    if (location.empty()) {
        w->set_raw_data(std::string(reinterpret_cast<const char*>(data), sizeof data));
    } else {
        w->set_data_location(pb::TensorProto::EXTERNAL);
        auto* entry = w->add_external_data();
        entry->set_key("location");
        entry->set_value(location);
        entry = w->add_external_data();
        entry->set_key("offset");
        entry->set_value(std::to_string(offset));
        entry = w->add_external_data();
        entry->set_key("length");
        entry->set_value("16");
    }
    return b;
}

TEST(ModelLoader, KeepsWeightsInPlaceAndConfinesExternalData) {
    TempDir dir;
    // Two leading zeros take up 8 bytes, so offset 8 reaches {1, 2, 3, 4}.
    const float data[] = {0, 0, 1, 2, 3, 4};  // the weights start at byte 8
    write_file(dir.path() / "weights.bin",
               std::string(reinterpret_cast<const char*>(data), sizeof data));
    std::filesystem::create_directories(dir.path() / "model");
    std::filesystem::create_directories(dir.path() / "model" / "sub");
    // The same bytes sit inside the model's folder, the only place external data may be read from.
    write_file(dir.path() / "model" / "sub" / "weights.bin",
               std::string(reinterpret_cast<const char*>(data), sizeof data));

    const auto save = [&](const ModelBuilder& b) {
        const auto path = dir.path() / "model" / "model.onnx";
        write_file(path, b.model.SerializeAsString());
        return path;
    };
    {
        // Inline raw data: the test expects the initializer to report is_view() and to still hold
        // the right values.
        auto model = load_model_file(save(weight_model()));
        ASSERT_TRUE(model) << model.error();
        EXPECT_TRUE(model->graph.initializers[0].tensor.is_view());
        EXPECT_EQ(values(model->graph.initializers[0].tensor), (std::vector<float>{1, 2, 3, 4}));
    }
    {
        // Reads from model/sub/weights.bin at offset 8, so the 10s become {11, 12, 13, 14}.
        auto session = Session::create_from_file(save(weight_model("sub/weights.bin", 8)), {});
        ASSERT_TRUE(session) << session.error();
        const Tensor x = Tensor::from<float>({4}, {10, 10, 10, 10});
        ASSERT_TRUE((*session)->run({{"x", x}}));
        EXPECT_EQ(values(**(*session)->output("y")), (std::vector<float>{11, 12, 13, 14}));
    }
    const struct {
        std::string location;
        int64_t offset;
        const char* message;
    } refused[] = {
        {"../weights.bin", 8,
         "load model: tensor 'w' names external data outside the model's folder"},
        {"sub/../../weights.bin", 8,
         "load model: tensor 'w' names external data outside the model's folder"},
        {(dir.path() / "weights.bin").string(), 8,
         "load model: tensor 'w' names external data outside the model's folder"},
        {"sub/weights.bin", 16, "load model: tensor 'w' reads past the end of sub/weights.bin"},
        {"sub/missing.bin", 0, "load model: tensor 'w' external data: "},
    };
    // Refused cases, in order: a parent path, a path that goes down and then back out, an absolute
    // path, offset 16 plus length 16 past a 24-byte file, and a missing file. Only a prefix is
    // compared, since the last message ends with text from the failed open.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.location);
        auto model = load_model_file(save(weight_model(c.location, c.offset)));
        ASSERT_FALSE(model);
        EXPECT_TRUE(model.error().starts_with(c.message)) << model.error();
    }
    // From bytes there is no folder to read beside.
    auto from_bytes = load_model(weight_model("sub/weights.bin", 8).bytes());
    ASSERT_FALSE(from_bytes);
    EXPECT_EQ(from_bytes.error(), "load model: tensor 'w' uses external data");
}

TEST(Session, DescribesTheInputsACallerMustGive) {
    ModelBuilder b;
    // Dimension 1 is -1 and then gets the symbolic name "batch": dims keeps -1, while type_text
    // shows the name.
    b.input("states", {2, -1, 640}).input("tokens", {1, 1}, pb::TensorProto::INT32).output("y");
    b.model.mutable_graph()
        ->mutable_input(0)
        ->mutable_type()
        ->mutable_tensor_type()
        ->mutable_shape()
        ->mutable_dim(1)
        ->set_dim_param("batch");
    // "bias" is a graph input that also has an initializer, and the expected count of 2 shows such
    // inputs are not offered to callers.
    b.input("bias", {1});
    b.initializer("bias", {1}, {0.5f});
    b.node("Identity", {"states"}, {"y"});
    auto session = Session::create(b.bytes(), {});
    ASSERT_TRUE(session) << session.error();
    const auto inputs = (*session)->inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].name, "states");
    EXPECT_EQ(inputs[0].type, DataType::Float);
    EXPECT_EQ(inputs[0].dims, (Shape{2, -1, 640}));
    EXPECT_EQ(inputs[0].type_text, "tensor(float) [2, batch, 640]");
    EXPECT_EQ(inputs[1].type_text, "tensor(int32) [1, 1]");
}

// Values read again much later, outputs read by later nodes and a Constant's output (written
// on the first run only) stay intact over repeated runs.
TEST(Session, KeepsValuesIntactAcrossRuns) {
    ModelBuilder b(8, 13);
    b.input("x", {3}).output("y").output("kept");
    b.node("Relu", {"x"}, {"r"}, "r");  // read again by the last node
    auto* two = b.node("Constant", {}, {"two"}, "two");
    auto* value = two->add_attribute();
    value->set_name("value_float");
    value->set_type(pb::AttributeProto::FLOAT);
    value->set_f(2.0f);
    b.node("Mul", {"x", "two"}, {"t"}, "t");
    b.node("Neg", {"t"}, {"n0"}, "n0");
    b.node("Neg", {"n0"}, {"kept"}, "kept");  // an output that a later node also reads
    // Three values nobody reads: they take the buffers given back so far.
    b.node("Split", {"x"}, {"a", "b", "c"}, "split");
    b.node("Mul", {"kept", "r"}, {"y"}, "y");
    auto session = Session::create(b.bytes(), {});
    ASSERT_TRUE(session) << session.error();
    const Tensor x = Tensor::from<float>({3}, {-1, 2, 3});
    // A second run must reuse the buffers and the Constant's output. With x = {-1, 2, 3}: t = {-2,
    // 4, 6}, two Negs give kept = {-2, 4, 6}, r = {0, 2, 3}, and y = {0, 8, 18}.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE((*session)->run({{"x", x}}));
        // kept = 2x, y = 2x * relu(x)
        EXPECT_EQ(values(**(*session)->output("kept")), (std::vector<float>{-2, 4, 6}));
        EXPECT_EQ(values(**(*session)->output("y")), (std::vector<float>{0, 8, 18}));
    }
}

TEST(Inventory, ListsEachOperatorOnceWithItsVersionAndSupport) {
    ModelBuilder b(8, 13);
    auto* ms = b.model.add_opset_import();
    ms->set_domain("com.microsoft");
    ms->set_version(1);
    b.input("x").output("y");
    b.node("Relu", {"x"}, {"a"}, "one");
    b.node("Relu", {"a"}, {"b"}, "two");
    // Default domain at version 13, which the registry is expected to have no kernel for.
    b.node("Frobnicate", {"b"}, {"c"});
    b.node("DynamicQuantizeLSTM", {"c"}, {"y"})->set_domain("com.microsoft");
    auto model = load_model(b.bytes());
    ASSERT_TRUE(model) << model.error();
    // The two Relu nodes share one row, which leaves 3 rows. The empty default domain sorts before
    // "com.microsoft", and within it "Frobnicate" sorts before "Relu".
    const auto rows = inventory(*model);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].domain, "ai.onnx");
    EXPECT_EQ(rows[0].op_type, "Frobnicate");
    EXPECT_FALSE(rows[0].supported);
    EXPECT_EQ(rows[1].op_type, "Relu");
    EXPECT_EQ(rows[1].count, 2);
    EXPECT_EQ(rows[1].operator_set, 13);
    EXPECT_TRUE(rows[1].supported);
    EXPECT_EQ(rows[2].domain, "com.microsoft");
    EXPECT_TRUE(rows[2].supported);
    // 3 rows, of which only Frobnicate is unsupported.
    EXPECT_TRUE(format_inventory(rows).ends_with("3 operators, 1 not supported\n"));
}

}  // namespace
}  // namespace ml::onnx
