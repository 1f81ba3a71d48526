/*
 * Builds small ONNX models for tests through chained calls. The constructor sets the IR version,
 * one default-domain opset and the graph name. input(), output(), node() and initializer() then
 * append to that graph, and bytes() serializes the model into the byte form a loader reads.
 */
#pragma once

// Small ONNX models built in place for tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace testing_support {

namespace pb = ::onnx;

// Small models built in place: a graph of float tensors with the given nodes.
struct ModelBuilder {
    pb::ModelProto model;

    // By default this gives IR version 8 and opset 13 of the default domain, which is named by the
    // empty string.
    ModelBuilder(int64_t ir = 8, int64_t opset = 13) {
        model.set_ir_version(ir);
        auto* set = model.add_opset_import();
        set->set_domain("");
        set->set_version(opset);
        model.mutable_graph()->set_name("test");
    }
    static void declare(pb::ValueInfoProto* info, const std::string& name, int type,
                        std::vector<int64_t> shape) {
        info->set_name(name);
        auto* tensor = info->mutable_type()->mutable_tensor_type();
        tensor->set_elem_type(type);
        auto* dims = tensor->mutable_shape();
        for (int64_t d : shape) {
            // A negative size becomes the symbolic dimension "n", so the default shape {-1}
            // declares a vector of unknown length. Every negative entry shares that one name.
            if (d < 0)
                dims->add_dim()->set_dim_param("n");
            else
                dims->add_dim()->set_dim_value(d);
        }
    }
    ModelBuilder& input(const std::string& name, std::vector<int64_t> shape = {-1},
                        int type = pb::TensorProto::FLOAT) {
        declare(model.mutable_graph()->add_input(), name, type, std::move(shape));
        return *this;
    }
    ModelBuilder& output(const std::string& name) {
        // Outputs are always float vectors of symbolic length, whatever the node produces.
        declare(model.mutable_graph()->add_output(), name, pb::TensorProto::FLOAT, {-1});
        return *this;
    }
    static pb::NodeProto make_node(const std::string& op, std::vector<std::string> in,
                                   std::vector<std::string> out, const std::string& name = "") {
        pb::NodeProto node;
        node.set_op_type(op);
        // An empty name falls back to the operator type, so two unnamed nodes of the same operator
        // get the same name.
        node.set_name(name.empty() ? op : name);
        for (auto& i : in) node.add_input(i);
        for (auto& o : out) node.add_output(o);
        return node;
    }
    // Returns the node added to the graph so a test can set attributes on it.
    pb::NodeProto* node(const std::string& op, std::vector<std::string> in,
                        std::vector<std::string> out, const std::string& name = "") {
        auto* n = model.mutable_graph()->add_node();
        *n = make_node(op, std::move(in), std::move(out), name);
        return n;
    }
    ModelBuilder& initializer(const std::string& name, std::vector<int64_t> dims,
                              std::vector<float> values) {
        auto* t = model.mutable_graph()->add_initializer();
        t->set_name(name);
        t->set_data_type(pb::TensorProto::FLOAT);
        for (int64_t d : dims) t->add_dims(d);
        // Values go into float_data as given. Nothing checks that their count matches the product
        // of dims.
        for (float v : values) t->add_float_data(v);
        return *this;
    }
    std::vector<std::byte> bytes() const {
        // The serialized string is copied into a byte vector, and the string is discarded.
        std::string s = model.SerializeAsString();
        const auto* p = reinterpret_cast<const std::byte*>(s.data());
        return {p, p + s.size()};
    }
};

}  // namespace testing_support
