/*
 * Loads an ONNX model from bytes or a file and rejects IR and operator-set versions outside the
 * supported ranges, descending into subgraphs. It compiles the model into a GraphPlan, which may
 * share an intra-op thread pool. Graph inputs with an initializer of the same name take that
 * tensor as their default and are hidden from inputs() and input_names(). run rebinds every input
 * to its default, checks and binds the caller's tensors by name, and executes the plan. output
 * reports a result only after the last run succeeded.
 */
#include "ml/onnx/session.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ml/blas.h"
#include "ml/onnx/graph.h"
#include "ml/onnx/graph_plan.h"
#include "ml/onnx/model_loader.h"
#include "ml/onnx/operator_registry.h"
#include "ml/thread_pool.h"

namespace ml::onnx {
namespace {

// IR 3 is the first with operator-set imports; IR 8 is the newest this loader understands.
constexpr int64_t kMinIrVersion = 3;
constexpr int64_t kMaxIrVersion = 8;
constexpr int64_t kMinOperatorSet = 1;
constexpr int64_t kMaxOperatorSet = 17;

// The operator sets this runtime implements besides the default one.
struct ExtraDomain {
    std::string_view name;
    int64_t min_version, max_version;
};
// Each entry accepts one named domain over an inclusive version range; any other non-empty domain
// is rejected.
constexpr ExtraDomain kExtraDomains[] = {{"com.microsoft", 1, 1}};

Result<void> check_node_versions(const Model& model, const Graph& graph) {
    for (const Node& node : graph.nodes) {
        // A node's own positive operator_set wins; otherwise the model's import for the node's
        // domain decides.
        const int64_t version =
            node.operator_set > 0 ? node.operator_set : model.operator_set_version(node.domain);
        if (node.domain.empty()) {
            if (version < kMinOperatorSet || version > kMaxOperatorSet)
                return error(fmt::format("unsupported operator set ai.onnx {}", version));
        } else {
            bool known = false;
            // known becomes true if any entry matches both the name and the range.
            for (const ExtraDomain& extra : kExtraDomains)
                known = known || (extra.name == node.domain && version >= extra.min_version &&
                                  version <= extra.max_version);
            if (!known)
                return error(fmt::format("unsupported operator set {} {}", node.domain, version));
        }
        // Graph-valued attributes hold subgraphs; they are checked against the same model imports.
        for (const Attribute& a : node.attributes)
            if (a.type == AttributeType::Graph && a.g) TRY(check_node_versions(model, *a.g));
    }
    return {};
}

Result<void> check_versions(const Model& model) {
    if (model.ir_version < kMinIrVersion || model.ir_version > kMaxIrVersion)
        return error(fmt::format("unsupported IR version {}", model.ir_version));
    return check_node_versions(model, model.graph);
}

Result<void> check_input(const ValueInfo& declared, const Tensor& tensor) {
    // A declared type of Undefined and an absent declared shape accept anything. Otherwise the
    // rank must match and a negative dimension matches any size, so [-1, 768] accepts [4, 768] but
    // not [4, 512] or [768].
    if (declared.type != DataType::Undefined && declared.type != tensor.type())
        return error(fmt::format("input '{}': expected {}, got {}", declared.name,
                                 to_string(declared.type), to_string(tensor.type())));
    if (!declared.shape) return {};
    const Shape& shape = *declared.shape;
    bool fits = shape.size() == tensor.rank();
    for (std::size_t i = 0; fits && i < shape.size(); ++i)
        fits = shape[i] < 0 || shape[i] == tensor.dim(i);
    if (!fits)
        return error(fmt::format("input '{}': shape [{}] does not match [{}]", declared.name,
                                 fmt::join(tensor.shape(), ","), fmt::join(shape, ",")));
    return {};
}

}  // namespace

Session::~Session() = default;

Result<std::unique_ptr<Session>> Session::create(std::span<const std::byte> bytes,
                                                 const SessionOptions& options) {
    return finish(std::make_unique<Model>(TRY(load_model(bytes))), options);
}

Result<std::unique_ptr<Session>> Session::finish(std::unique_ptr<Model> loaded,
                                                 const SessionOptions& options) {
    use_single_threaded_blas();  // kernels split work over the session's own threads
    std::unique_ptr<Session> session(new Session());
    session->m_model = std::move(loaded);
    const Model& model = *session->m_model;
    TRY(check_versions(model));
    // With one thread or fewer no pool is made, and the plan settings get a null pool.
    if (options.intra_op_threads > 1)
        session->m_threads =
            std::make_unique<ml::ThreadPool>(static_cast<std::size_t>(options.intra_op_threads));
    GraphPlan::Settings settings{&default_registry(), &model, session->m_threads.get()};
    // Weights the kernels packed for themselves are not kept twice.
    Model* owned = session->m_model.get();
    // Matches by address, so only the top-level graph's initializers are emptied; any other
    // pointer is ignored.
    settings.release_constant = [owned](const Tensor* tensor) {
        for (auto& init : owned->graph.initializers)
            if (&init.tensor == tensor) init.tensor.drop_elements();
    };
    session->m_plan = TRY(GraphPlan::compile(model.graph, settings, nullptr));
    // m_input_defaults runs parallel to graph.inputs: each entry is the initializer sharing that
    // input's name (the last one if names repeat), or null.
    for (const auto& input : model.graph.inputs) {
        const Tensor* initializer = nullptr;
        for (const auto& init : model.graph.initializers)
            if (init.name == input.name) initializer = &init.tensor;
        session->m_input_defaults.push_back(initializer);
    }
    return session;
}

Result<std::unique_ptr<Session>> Session::create_from_file(const std::filesystem::path& path,
                                                           const SessionOptions& options) {
    return finish(std::make_unique<Model>(TRY(load_model_file(path))), options);
}

std::vector<SessionInput> Session::inputs() const {
    std::vector<SessionInput> inputs;
    for (std::size_t i = 0; i < m_model->graph.inputs.size(); ++i) {
        // Inputs backed by an initializer are optional and are left out.
        if (m_input_defaults[i]) continue;
        const ValueInfo& info = m_model->graph.inputs[i];
        SessionInput input{info.name, info.type, info.is_tensor, info.shape, ""};
        if (!info.is_tensor) {
            input.type_text = "non-tensor value";
        } else {
            std::vector<std::string> dims;
            for (std::size_t d = 0; info.shape && d < info.shape->size(); ++d) {
                // Each dimension prints as its size when fixed, else as its symbolic name, else as
                // "?"; a shape [-1, 768] whose first dimension is named batch prints as "[batch,
                // 768]".
                const std::string& symbol = d < info.dim_names.size() ? info.dim_names[d] : "";
                dims.push_back((*info.shape)[d] >= 0 ? std::to_string((*info.shape)[d])
                                                     : (symbol.empty() ? "?" : symbol));
            }
            input.type_text =
                fmt::format("tensor({}) [{}]", to_string(info.type), fmt::join(dims, ", "));
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

std::vector<std::string> Session::input_names() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < m_model->graph.inputs.size(); ++i)
        if (!m_input_defaults[i]) names.push_back(m_model->graph.inputs[i].name);
    return names;
}

std::vector<std::string> Session::output_names() const {
    std::vector<std::string> names;
    for (const auto& output : m_model->graph.outputs) names.push_back(output.name);
    return names;
}

Result<void> Session::run(std::span<const NamedTensor> inputs) {
    const auto& declared = m_model->graph.inputs;
    // Every input is reset to its default or null first, so a tensor bound in an earlier run does
    // not carry over.
    for (std::size_t i = 0; i < declared.size(); ++i) m_plan->bind_input(i, m_input_defaults[i]);
    for (const NamedTensor& input : inputs) {
        std::size_t index = 0;
        while (index < declared.size() && declared[index].name != input.name) ++index;
        if (index == declared.size())
            return error(fmt::format("input '{}' is unknown", input.name));
        TRY(check_input(declared[index], input.tensor));
        m_plan->bind_input(index, &input.tensor);
    }
    // Cleared before running, so after a failed run output reports results as not computed.
    m_ran = false;
    TRY(m_plan->run(nullptr));
    m_ran = true;
    return {};
}

Result<const Tensor*> Session::output(std::string_view name) const {
    const auto& outputs = m_model->graph.outputs;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].name != name) continue;
        // A known name before any successful run gets an error distinct from the one for an
        // unknown name.
        if (!m_ran) return error(fmt::format("output '{}' is not computed yet", name));
        return m_plan->output(i);
    }
    return error(fmt::format("output '{}' is unknown", name));
}

}  // namespace ml::onnx
