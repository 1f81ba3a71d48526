/*
 * Turns serialised ONNX protobuf models and tensors into the library's Model, Graph and Tensor
 * types. Loading starts in load_model, load_model_file or load_tensor and goes through
 * convert_model, which indexes the model's local functions. convert_graph then converts
 * initializers with convert_tensor, value infos with convert_value_info, and nodes with
 * append_node, which inlines each call it finds in the function table. A LoadContext carries the
 * model's folder and the external data files mapped so far; only load_model_file creates one, so
 * loading from bytes refuses external data. A tensor may be a view over a mapped file or over raw
 * bytes released from the parsed proto, and it keeps that storage alive through a shared owner.
 */
#include "ml/onnx/model_loader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <onnx/onnx_pb.h>

namespace ml::onnx {
namespace {

namespace pb = ::onnx;

// Converts element by element with static_cast from a protobuf repeated field into the tensor's
// buffer. The tensor's element count drives the loop, so the caller must already have checked that
// from holds at least that many values.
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
        // Any nonzero stored value becomes true.
        case DataType::Bool: {
            auto out = tensor.data<bool>();
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[static_cast<int>(i)] != 0;
            break;
        }
        // The stored int32 holds the bit pattern: it is truncated to its low 16 bits and wrapped
        // in Half as bits, not converted as a number.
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
        // Other types leave the buffer as the Tensor constructor made it; convert_tensor routes
        // here only the types its own cases do not handle.
        default:
            break;
    }
}

// A read-only mapping of a whole file; tensors over it keep it alive.
class Mapping {
public:
    // Opens the file, checks that it is regular, maps it privately and read-only, then closes the
    // descriptor, since the mapping stays valid without it. An empty file is not mapped: m_data
    // stays null and bytes() is empty. Every failure closes the descriptor and reports the path.
    static Result<std::shared_ptr<const Mapping>> open(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return error(fmt::format("{}: not a regular file", path.string()));
        }
        auto mapping = std::shared_ptr<Mapping>(new Mapping());
        mapping->m_size = static_cast<std::size_t>(info.st_size);
        if (mapping->m_size != 0) {
            void* p = ::mmap(nullptr, mapping->m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                // errno is saved first because close may overwrite it.
                const int cause = errno;
                ::close(fd);
                return error(fmt::format("{}: {}", path.string(), std::strerror(cause)));
            }
            mapping->m_data = static_cast<const std::byte*>(p);
        }
        ::close(fd);
        return std::shared_ptr<const Mapping>(std::move(mapping));
    }
    // Unmaps only when something was mapped; an empty file leaves m_data null.
    ~Mapping() {
        if (m_data) ::munmap(const_cast<std::byte*>(m_data), m_size);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    std::span<const std::byte> bytes() const { return {m_data, m_size}; }

private:
    // The constructor is private, so a Mapping exists only through open and is always owned by a
    // shared_ptr.
    Mapping() = default;
    const std::byte* m_data = nullptr;
    std::size_t m_size = 0;
};

// What tensor conversion needs beyond the proto: the model's folder for external data (none
// for a model given as bytes), the files mapped so far, and whether raw data may be taken
// over from the parsed proto instead of copied.
struct LoadContext {
    // Unset for load_model and load_tensor, which makes external_tensor refuse any external data.
    std::optional<std::filesystem::path> folder;
    // Keyed by canonical path, so tensors sharing a data file share one mapping. Each view holds
    // its own shared_ptr, so the mappings outlive this context.
    std::map<std::filesystem::path, std::shared_ptr<const Mapping>> mappings;
};

// Resolves a tensor stored in a separate file. It reads location, offset and length from the
// key/value entries and confines the file to the model's folder. It then maps the file once per
// load and checks the byte range before returning a view into the mapping. bytes is the size
// convert_tensor derived from type and shape.
Result<Tensor> external_tensor(const pb::TensorProto& proto, DataType type, const Shape& shape,
                               std::size_t bytes, LoadContext* context) {
    const auto refuse = [&](std::string_view why) {
        return error(fmt::format("load model: tensor '{}' {}", proto.name(), why));
    };
    if (!context || !context->folder) return refuse("uses external data");
    std::string location;
    uint64_t offset = 0;
    std::optional<uint64_t> length;
    for (const auto& entry : proto.external_data()) {
        // Accepts only a whole unsigned decimal: '12' parses, while '12x', '-1' or an empty value
        // either fail from_chars or leave text unread, and so yield nullopt.
        const auto number = [&]() -> std::optional<uint64_t> {
            uint64_t v = 0;
            const auto& text = entry.value();
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
            return v;
        };
        // Unknown keys are ignored; a repeated key keeps its last value.
        if (entry.key() == "location") {
            location = entry.value();
        } else if (entry.key() == "offset") {
            auto v = number();
            if (!v) return refuse("has a bad external data offset");
            offset = *v;
        } else if (entry.key() == "length") {
            length = number();
            if (!length) return refuse("has a bad external data length");
        }
    }
    // The data file must lie inside the model's folder: no absolute names, no way out.
    const std::filesystem::path relative(location);
    if (location.empty() || relative.is_absolute() || relative.has_root_name())
        return refuse("names external data outside the model's folder");
    std::error_code ec;
    // weakly_canonical resolves '..' and the symlinks of the part of the path that exists, so
    // 'sub/../../w.bin' comes out above the folder and fails the prefix test below.
    const auto folder = std::filesystem::weakly_canonical(*context->folder, ec);
    const auto file = std::filesystem::weakly_canonical(*context->folder / relative, ec);
    if (ec) return refuse("names external data that cannot be resolved");
    // The canonical folder must be a whole-component prefix of the file's path, and the file must
    // have at least one more component. A location that resolves to the folder itself leaves rest
    // at file.end() and is refused.
    auto [mismatch, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    if (mismatch != folder.end() || rest == file.end())
        return refuse("names external data outside the model's folder");
    // operator[] inserts an empty slot the first time a file is seen; the open below fills it.
    auto& mapping = context->mappings[file];
    if (!mapping) {
        auto opened = Mapping::open(file);
        if (!opened) return refuse("external data: " + opened.error());
        mapping = std::move(*opened);
    }
    const std::size_t available = mapping->bytes().size();
    // A declared length must equal the size implied by type and shape; without one, only the range
    // check applies.
    if (length && *length != bytes)
        return refuse(fmt::format("declares {} external bytes, expected {}", *length, bytes));
    // Written as a subtraction so that offset plus bytes cannot overflow. With 100 bytes
    // available, offset 90 and 16 bytes, the check 16 > 10 refuses the tensor.
    if (offset > available || bytes > available - offset)
        return refuse(fmt::format("reads past the end of {}", location));
    const std::byte* start = mapping->bytes().data() + offset;
    // A view needs element alignment. The mapping's base is page-aligned, so only the offset can
    // misalign it, as offset 2 does for 4-byte floats; in that case the bytes are copied into a
    // new tensor instead.
    if (reinterpret_cast<uintptr_t>(start) % std::max<std::size_t>(element_size(type), 1) != 0) {
        Tensor copy(type, shape);
        if (bytes) std::memcpy(copy.raw(), start, bytes);
        return copy;
    }
    return Tensor::view(type, shape, start, mapping);
}

// Builds a Tensor from a TensorProto in one of three ways: external data through external_tensor,
// raw_data as one byte block, or the typed repeated fields. Type, dimensions and total size are
// all checked before any of these. When owned is given, it is the same proto held mutably, which
// lets raw_data be taken over without a copy.
Result<Tensor> convert_tensor(const pb::TensorProto& proto, LoadContext* context,
                              pb::TensorProto* owned = nullptr) {
    const auto type = static_cast<DataType>(proto.data_type());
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
        // Caps the element count at 2^40, checking by division before each multiply so count never
        // overflows. Dims [2^20, 2^21] pass the first step with count 2^20; at the second, 2^20 >
        // 2^40 / 2^21 = 2^19, so the tensor is refused. A zero dimension skips the check and makes
        // count 0.
        if (d != 0 && count > (std::size_t{1} << 40) / static_cast<std::size_t>(d))
            return error(fmt::format("load model: tensor '{}' is too large", proto.name()));
        count *= static_cast<std::size_t>(d);
    }
    // External data is resolved before raw_data is looked at, so a tensor marked external is never
    // read from its proto fields.
    if (proto.data_location() == pb::TensorProto::EXTERNAL)
        return external_tensor(proto, type, shape, count * element_size(type), context);
    if (proto.has_raw_data()) {
        // Raw data must be exactly count times the element size in bytes; shorter or padded blocks
        // are refused.
        if (proto.raw_data().size() != count * element_size(type))
            return error(fmt::format("load model: tensor '{}' holds {} bytes, expected {}",
                                     proto.name(), proto.raw_data().size(),
                                     count * element_size(type)));
        // A weight is taken over from the parsed proto, not copied: it stays resident once.
        if (owned && count != 0 &&
            reinterpret_cast<uintptr_t>(proto.raw_data().data()) % element_size(type) == 0) {
            // release_raw_data hands the string to this shared_ptr and clears the field in the
            // proto. The view keeps the string alive, and its data is the same buffer whose
            // alignment was just checked.
            std::shared_ptr<const std::string> bytes(owned->release_raw_data());
            const auto* start = reinterpret_cast<const std::byte*>(bytes->data());
            return Tensor::view(type, shape, start, std::move(bytes));
        }
        // With no owner, no elements or a misaligned buffer, the bytes are copied into a newly
        // allocated tensor.
        Tensor tensor(type, shape);
        if (count != 0) std::memcpy(tensor.raw(), proto.raw_data().data(), tensor.byte_size());
        return tensor;
    }
    // Without raw data, values come from the repeated field used for the type: UInt32 shares
    // uint64_data with UInt64, and every narrower type reads int32_data.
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
    // The value count must match exactly, so copy_repeated and copy_int32_data never read past the
    // end of the field.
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

// A dimension without dim_value becomes -1 in shape and keeps its dim_param in dim_names; a known
// dimension gets an empty name, so the two vectors stay index-aligned. A missing shape leaves both
// fields untouched, and a non-tensor type only clears is_tensor.
ValueInfo convert_value_info(const pb::ValueInfoProto& proto) {
    ValueInfo info;
    info.name = proto.name();
    if (proto.type().has_tensor_type()) {
        const auto& tensor_type = proto.type().tensor_type();
        info.type = static_cast<DataType>(tensor_type.elem_type());
        if (tensor_type.has_shape()) {
            Shape shape;
            std::vector<std::string> names;
            for (const auto& d : tensor_type.shape().dim()) {
                shape.push_back(d.has_dim_value() ? d.dim_value() : -1);
                names.push_back(d.has_dim_value() ? std::string() : d.dim_param());
            }
            info.shape = std::move(shape);
            info.dim_names = std::move(names);
        }
    } else {
        info.is_tensor = false;
    }
    return info;
}

// Declared ahead because graph attributes, converted in convert_attribute, recurse into
// convert_graph.
struct Functions;
Result<Graph> convert_graph(pb::GraphProto& proto, LoadContext* context, Functions* functions);

// Copies one attribute into the tagged Attribute, setting only the field that matches its type;
// unlisted kinds become Other with no value. Tensor attributes get no context, so external data is
// refused there. Graph attributes are copied first because convert_graph takes a mutable proto,
// and they share the function table, so calls inside subgraphs are inlined too.
Result<Attribute> convert_attribute(const pb::AttributeProto& proto, Functions* functions) {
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
            a.t = TRY(convert_tensor(proto.t(), nullptr));
            break;
        case pb::AttributeProto::GRAPH: {
            a.type = AttributeType::Graph;
            pb::GraphProto copy = proto.g();
            a.g = std::make_shared<const Graph>(TRY(convert_graph(copy, nullptr, functions)));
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

// Treats 'ai.onnx' and the empty string as the same default domain, so function lookup, operator
// sets and node domains compare equal whichever spelling a model uses.
std::string normal_domain(const std::string& domain) {
    return domain == "ai.onnx" ? std::string() : domain;
}

// The model's local functions. A call is replaced by the function's nodes: formal inputs and
// outputs take the caller's names, inner values a prefix unique to the call, attribute
// references the caller's attributes, and each inner node keeps the function's operator sets.
struct Functions {
    // Keyed by (normalised domain, function name). The pointers lead into the ModelProto, which
    // outlives the conversion.
    std::map<std::pair<std::string, std::string>, const pb::FunctionProto*> by_name;
    // Counts inlined calls across the whole model, so each call gets a distinct prefix.
    int calls = 0;
};

// One function call being inlined: the map from formal to actual names, the prefix for the call's
// inner values and node names, and the calling node whose attributes fill the references.
struct CallFrame {
    std::map<std::string, std::string> names;
    std::string prefix;
    const pb::NodeProto* caller = nullptr;
    const pb::FunctionProto* function = nullptr;
};

// Bounds the recursion of nested calls, including a function that calls itself.
constexpr int kMaxFunctionDepth = 16;

// Appends one node to graph, working on a copy. Inside a call it first renames inputs, outputs and
// the node name through frame and resolves attribute references. If the operator then names a
// local function, it recurses over that function's body with a new frame instead of emitting a
// node; otherwise it converts the node and its attributes.
Result<void> append_node(const pb::NodeProto& written, const CallFrame* frame, Functions* functions,
                         Graph& graph, int depth) {
    pb::NodeProto node = written;
    if (frame) {
        auto rename = [&](std::string* name) {
            // Empty names mark absent optional values and stay empty. An unmapped name gets the
            // prefix: inner value 't' in call 3 of function F becomes 'F#3/t'.
            if (name->empty()) return;
            auto it = frame->names.find(*name);
            *name = it != frame->names.end() ? it->second : frame->prefix + *name;
        };
        for (auto& input : *node.mutable_input()) rename(&input);
        for (auto& output : *node.mutable_output()) rename(&output);
        if (!node.name().empty()) node.set_name(frame->prefix + node.name());
        google::protobuf::RepeatedPtrField<pb::AttributeProto> attributes;
        for (const auto& attribute : node.attribute()) {
            if (attribute.ref_attr_name().empty()) {
                *attributes.Add() = attribute;
                continue;
            }
            // A reference the caller leaves unset falls back to the operator's default.
            for (const auto& given : frame->caller->attribute()) {
                // Every caller attribute with the referenced name is copied under the inner
                // attribute's own name.
                if (given.name() != attribute.ref_attr_name()) continue;
                auto* copy = attributes.Add();
                *copy = given;
                copy->set_name(attribute.name());
            }
        }
        *node.mutable_attribute() = std::move(attributes);
    }
    const std::string domain = normal_domain(node.domain());
    if (functions) {
        auto it = functions->by_name.find({domain, node.op_type()});
        if (it != functions->by_name.end()) {
            // depth counts nested calls, and a call at depth 16 is refused before its body is
            // read.
            if (depth >= kMaxFunctionDepth)
                return error(
                    fmt::format("load model: function '{}' nests too deeply", node.op_type()));
            const pb::FunctionProto& function = *it->second;
            CallFrame inner;
            // Points at the local copy, which lives until the body below has been appended.
            inner.caller = &node;
            inner.function = &function;
            inner.prefix = fmt::format("{}#{}/", function.name(), functions->calls++);
            // A formal input or output the caller does not supply maps to the empty name, so its
            // inner uses become absent optional values rather than prefixed names.
            for (int i = 0; i < function.input_size(); ++i)
                inner.names[function.input(i)] = i < node.input_size() ? node.input(i) : "";
            for (int i = 0; i < function.output_size(); ++i)
                inner.names[function.output(i)] = i < node.output_size() ? node.output(i) : "";
            for (const auto& body : function.node())
                TRY(append_node(body, &inner, functions, graph, depth + 1));
            return {};
        }
    }
    Node converted;
    converted.name = node.name();
    converted.op_type = node.op_type();
    converted.domain = domain;
    converted.inputs.assign(node.input().begin(), node.input().end());
    converted.outputs.assign(node.output().begin(), node.output().end());
    for (const auto& attribute : node.attribute())
        converted.attributes.push_back(TRY(convert_attribute(attribute, functions)));
    // An inlined node takes the version its function imports for the node's domain, and the last
    // matching import wins. A top-level node, or one whose domain has no matching import, keeps
    // operator_set as constructed.
    if (frame) {
        for (const auto& set : frame->function->opset_import())
            if (normal_domain(set.domain()) == domain) converted.operator_set = set.version();
    }
    graph.nodes.push_back(std::move(converted));
    return {};
}

Result<Graph> convert_graph(pb::GraphProto& proto, LoadContext* context, Functions* functions) {
    Graph graph;
    graph.name = proto.name();
    // Initializers are taken mutably so that convert_tensor can move their raw data out of the
    // proto.
    for (auto& init : *proto.mutable_initializer()) {
        Tensor tensor = TRY(convert_tensor(init, context, &init));
        // The name is read after conversion; releasing the raw data leaves it in place.
        graph.initializers.push_back({init.name(), std::move(tensor)});
    }
    if (proto.sparse_initializer_size() != 0)
        return error("load model: sparse initializers are not supported");
    for (const auto& input : proto.input()) graph.inputs.push_back(convert_value_info(input));
    for (const auto& output : proto.output()) graph.outputs.push_back(convert_value_info(output));
    for (const auto& node_proto : proto.node())
        TRY(append_node(node_proto, nullptr, functions, graph, 0));
    return graph;
}

// The function table is built before the graph is converted because append_node consults it for
// every node.
Result<Model> convert_model(pb::ModelProto& proto, LoadContext* context) {
    Model model;
    model.ir_version = proto.ir_version();
    model.producer_name = proto.producer_name();
    model.producer_version = proto.producer_version();
    // Operator sets are recorded with normalised domains.
    for (const auto& set : proto.opset_import())
        model.operator_sets.push_back({normal_domain(set.domain()), set.version()});
    Functions functions;
    for (const auto& function : proto.functions())
        functions.by_name[{normal_domain(function.domain()), function.name()}] = &function;
    model.graph = TRY(convert_graph(*proto.mutable_graph(), context, &functions));
    return model;
}

// ParseFromArray takes an int size, so input over INT32_MAX bytes is refused before parsing.
Result<Model> parse_model(std::span<const std::byte> bytes, LoadContext* context) {
    pb::ModelProto proto;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
        !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return error("parse model: not a valid ONNX model");
    return convert_model(proto, context);
}

}  // namespace

// No LoadContext is given, so any tensor with external data is refused.
Result<Model> load_model(std::span<const std::byte> bytes) {
    return parse_model(bytes, nullptr);
}

// Finds the size by seeking to the end, then reads the whole file in one call. An unreadable size
// or a short read is an error.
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
    // Parsed from the file in small reads, neither mapped nor read whole: the parsed weights
    // are the only copy that is ever resident.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error(fmt::format("read model {}: {}", path.string(), std::strerror(errno)));
    struct stat info {};
    // A failed fstat leaves info zeroed, which S_ISREG rejects, so that case reports as not a
    // regular file. A regular file over INT32_MAX bytes is refused, matching the limit in
    // parse_model.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(INT32_MAX)) {
        // Computed before close; it chooses which message is returned.
        const bool regular = S_ISREG(info.st_mode);
        ::close(fd);
        return error(regular ? fmt::format("parse model: {} is too large", path.string())
                             : fmt::format("read model {}: not a regular file", path.string()));
    }
    pb::ModelProto proto;
    bool parsed = false;
    {
        // Reads in 1 MiB blocks. The scope destroys the stream before close, and GetErrno catches
        // read errors that would otherwise surface only as a failed parse.
        google::protobuf::io::FileInputStream stream(fd, 1 << 20);
        parsed = proto.ParseFromZeroCopyStream(&stream) && stream.GetErrno() == 0;
    }
    ::close(fd);
    if (!parsed) return error("parse model: not a valid ONNX model");
    LoadContext context;
    // A bare file name has an empty parent, so '.' is used as the folder for external data.
    context.folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    return convert_model(proto, &context);
}

// Like load_model, but for a single TensorProto. With no context and no owner, raw data is copied
// and external data is refused.
Result<Tensor> load_tensor(std::span<const std::byte> bytes) {
    pb::TensorProto proto;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
        !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return error("parse tensor: not a valid ONNX tensor");
    return convert_tensor(proto, nullptr);
}

}  // namespace ml::onnx
