#include "ml/onnx/model_loader.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <onnx/onnx_pb.h>

namespace ml::onnx {
namespace {

namespace pb = ::onnx;

template <class T, class Repeated>
void copy_repeated(const Repeated& from, Tensor& tensor) {
    auto out = tensor.data<T>();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<T>(from[static_cast<int>(i)]);
}

// Narrow types (int8 to int32, bool, float16, bfloat16) travel in int32_data as their values or,
// for the 16-bit floats, as their bits.
void copy_int32_data(const pb::TensorProto& proto, Tensor& tensor) {
    const auto& values = proto.int32_data();
    switch (tensor.type()) {
        case DataType::Int8:
            copy_repeated<int8_t>(values, tensor);
            break;
        case DataType::UInt8:
            copy_repeated<uint8_t>(values, tensor);
            break;
        case DataType::Int16:
            copy_repeated<int16_t>(values, tensor);
            break;
        case DataType::UInt16:
            copy_repeated<uint16_t>(values, tensor);
            break;
        case DataType::Int32:
            copy_repeated<int32_t>(values, tensor);
            break;
        case DataType::Bool: {
            auto out = tensor.data<bool>();
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[static_cast<int>(i)] != 0;
            break;
        }
        case DataType::Float16: {
            auto out = tensor.data<Half>();
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = Half{static_cast<uint16_t>(values[static_cast<int>(i)])};
            break;
        }
        case DataType::BFloat16: {
            auto out = tensor.data<BFloat16>();
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = BFloat16{static_cast<uint16_t>(values[static_cast<int>(i)])};
            break;
        }
        default:
            break;
    }
}

Result<Tensor> convert_tensor(const pb::TensorProto& proto) {
    const auto type = static_cast<DataType>(proto.data_type());
    if (proto.data_location() == pb::TensorProto::EXTERNAL)
        return error(fmt::format("load model: tensor '{}' uses external data", proto.name()));
    if (!is_supported(type))
        return error(fmt::format("load model: tensor '{}' has unsupported type {}", proto.name(),
                                 to_string(type)));
    Shape shape(proto.dims().begin(), proto.dims().end());
    for (int64_t d : shape) {
        if (d < 0)
            return error(
                fmt::format("load model: tensor '{}' has a negative dimension", proto.name()));
    }
    // Sizes are checked against the stored data before anything is allocated, so a corrupt
    // dimension cannot ask for an absurd buffer.
    std::size_t count = 1;
    for (int64_t d : shape) {
        if (d != 0 && count > (std::size_t{1} << 40) / static_cast<std::size_t>(d))
            return error(fmt::format("load model: tensor '{}' is too large", proto.name()));
        count *= static_cast<std::size_t>(d);
    }
    if (proto.has_raw_data()) {
        if (proto.raw_data().size() != count * element_size(type))
            return error(fmt::format("load model: tensor '{}' holds {} bytes, expected {}",
                                     proto.name(), proto.raw_data().size(),
                                     count * element_size(type)));
        Tensor tensor(type, shape);
        if (count != 0) std::memcpy(tensor.raw(), proto.raw_data().data(), tensor.byte_size());
        return tensor;
    }
    std::size_t stored = 0;
    switch (type) {
        case DataType::Float:
            stored = static_cast<std::size_t>(proto.float_data_size());
            break;
        case DataType::Double:
            stored = static_cast<std::size_t>(proto.double_data_size());
            break;
        case DataType::Int64:
            stored = static_cast<std::size_t>(proto.int64_data_size());
            break;
        case DataType::UInt32:
        case DataType::UInt64:
            stored = static_cast<std::size_t>(proto.uint64_data_size());
            break;
        default:
            stored = static_cast<std::size_t>(proto.int32_data_size());
            break;
    }
    if (stored != count)
        return error(fmt::format("load model: tensor '{}' holds {} values, expected {}",
                                 proto.name(), stored, count));
    Tensor tensor(type, shape);
    switch (type) {
        case DataType::Float:
            copy_repeated<float>(proto.float_data(), tensor);
            break;
        case DataType::Double:
            copy_repeated<double>(proto.double_data(), tensor);
            break;
        case DataType::Int64:
            copy_repeated<int64_t>(proto.int64_data(), tensor);
            break;
        case DataType::UInt32:
            copy_repeated<uint32_t>(proto.uint64_data(), tensor);
            break;
        case DataType::UInt64:
            copy_repeated<uint64_t>(proto.uint64_data(), tensor);
            break;
        default:
            copy_int32_data(proto, tensor);
            break;
    }
    return tensor;
}

ValueInfo convert_value_info(const pb::ValueInfoProto& proto) {
    ValueInfo info;
    info.name = proto.name();
    if (proto.type().has_tensor_type()) {
        const auto& tensor_type = proto.type().tensor_type();
        info.type = static_cast<DataType>(tensor_type.elem_type());
        if (tensor_type.has_shape()) {
            Shape shape;
            for (const auto& d : tensor_type.shape().dim())
                shape.push_back(d.has_dim_value() ? d.dim_value() : -1);
            info.shape = std::move(shape);
        }
    }
    return info;
}

Result<Graph> convert_graph(const pb::GraphProto& proto);

Result<Attribute> convert_attribute(const pb::AttributeProto& proto) {
    Attribute a;
    a.name = proto.name();
    switch (proto.type()) {
        case pb::AttributeProto::FLOAT:
            a.type = AttributeType::Float;
            a.f = proto.f();
            break;
        case pb::AttributeProto::INT:
            a.type = AttributeType::Int;
            a.i = proto.i();
            break;
        case pb::AttributeProto::STRING:
            a.type = AttributeType::String;
            a.s = proto.s();
            break;
        case pb::AttributeProto::TENSOR:
            a.type = AttributeType::Tensor;
            a.t = TRY(convert_tensor(proto.t()));
            break;
        case pb::AttributeProto::GRAPH: {
            a.type = AttributeType::Graph;
            a.g = std::make_shared<const Graph>(TRY(convert_graph(proto.g())));
            break;
        }
        case pb::AttributeProto::FLOATS:
            a.type = AttributeType::Floats;
            a.floats.assign(proto.floats().begin(), proto.floats().end());
            break;
        case pb::AttributeProto::INTS:
            a.type = AttributeType::Ints;
            a.ints.assign(proto.ints().begin(), proto.ints().end());
            break;
        case pb::AttributeProto::STRINGS:
            a.type = AttributeType::Strings;
            a.strings.assign(proto.strings().begin(), proto.strings().end());
            break;
        default:
            a.type = AttributeType::Other;
            break;
    }
    return a;
}

Result<Graph> convert_graph(const pb::GraphProto& proto) {
    Graph graph;
    graph.name = proto.name();
    for (const auto& init : proto.initializer()) {
        graph.initializers.push_back({init.name(), TRY(convert_tensor(init))});
    }
    if (proto.sparse_initializer_size() != 0)
        return error("load model: sparse initializers are not supported");
    for (const auto& input : proto.input()) graph.inputs.push_back(convert_value_info(input));
    for (const auto& output : proto.output()) graph.outputs.push_back(convert_value_info(output));
    for (const auto& node_proto : proto.node()) {
        Node node;
        node.name = node_proto.name();
        node.op_type = node_proto.op_type();
        node.domain = node_proto.domain() == "ai.onnx" ? "" : node_proto.domain();
        node.inputs.assign(node_proto.input().begin(), node_proto.input().end());
        node.outputs.assign(node_proto.output().begin(), node_proto.output().end());
        for (const auto& attribute : node_proto.attribute())
            node.attributes.push_back(TRY(convert_attribute(attribute)));
        graph.nodes.push_back(std::move(node));
    }
    return graph;
}

}  // namespace

Result<Model> load_model(std::span<const std::byte> bytes) {
    pb::ModelProto proto;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
        !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return error("parse model: not a valid ONNX model");
    Model model;
    model.ir_version = proto.ir_version();
    model.producer_name = proto.producer_name();
    model.producer_version = proto.producer_version();
    for (const auto& set : proto.opset_import())
        model.operator_sets.push_back(
            {set.domain() == "ai.onnx" ? "" : set.domain(), set.version()});
    model.graph = TRY(convert_graph(proto.graph()));
    return model;
}

Result<std::vector<std::byte>> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
    std::vector<std::byte> bytes;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) return error(fmt::format("read {}: cannot tell size", path.string()));
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return error(fmt::format("read {}: short read", path.string()));
    return bytes;
}

Result<Model> load_model_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return error("read model " + bytes.error().substr(5));
    return load_model(*bytes);
}

Result<Tensor> load_tensor(std::span<const std::byte> bytes) {
    pb::TensorProto proto;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
        !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return error("parse tensor: not a valid ONNX tensor");
    return convert_tensor(proto);
}

}  // namespace ml::onnx
