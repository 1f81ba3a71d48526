#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ml/onnx/tensor.h"
#include "result.h"

namespace ml {
class ThreadPool;
}

namespace ml::onnx {

struct Graph;
struct Node;
class GraphPlan;
struct ValueTable;

// What a kernel sees during one run: its inputs (null where an optional input is omitted), its
// outputs (null where an output is not wanted), and the enclosing scope for subgraphs.
struct KernelContext {
    std::span<const Tensor* const> inputs;
    std::span<Tensor* const> outputs;
    // The values of the graph the node runs in; a control-flow kernel passes them on to its
    // subgraphs, which read outer names from them.
    const ValueTable* scope = nullptr;
    // Workers for the session's intra-op threads; null runs on the calling thread.
    ml::ThreadPool* threads = nullptr;

    std::size_t input_count() const { return inputs.size(); }
    // Null when the input is absent or omitted.
    const Tensor* input(std::size_t index) const {
        return index < inputs.size() ? inputs[index] : nullptr;
    }
    Tensor* output(std::size_t index) const {
        return index < outputs.size() ? outputs[index] : nullptr;
    }
};

// One node's compiled operator: attributes parsed once when the session is built, scratch
// buffers kept across runs. Lifetime: owned by its session. Thread-safety: one run at a time.
class Kernel {
public:
    virtual ~Kernel() = default;
    // Computes the outputs. Errors: "<op type>: <cause>" for inputs the operator refuses.
    [[nodiscard]] virtual Result<void> run(const KernelContext& context) = 0;
};

// Nodes after a product that the plan folded into it (graph_fusion.h): the product's kernel
// adds `bias` to its result, then with `silu` applies x * sigmoid(x), then with `gated`
// multiplies each element by that of its input 2 (another value of the product's shape).
struct ProductEpilogue {
    const Tensor* bias = nullptr;  // a float vector with one value per column, or null
    bool silu = false;
    bool gated = false;
};

// What a kernel factory may use while the session is built.
struct BuildContext {
    const Node& node;
    int64_t operator_set;  // the imported version of the node's domain
    // Compiles a subgraph attribute of this node; outer names resolve in the enclosing graph.
    std::function<Result<std::unique_ptr<GraphPlan>>(const Graph&)> compile_subgraph;
    // Per node input: the initializer it names when no graph input can replace it, else null.
    // Kernels may prepare such inputs once (packed weights).
    std::vector<const Tensor*> constant_inputs = {};

    // Per node input: set by a kernel that keeps its own copy of a constant input (packed once)
    // and reads no more than the original's type and shape again, so the session may free its
    // elements.
    std::vector<bool>* copied_constants = nullptr;
    // The session's intra-op workers, for packing weights; null: the calling thread.
    ml::ThreadPool* threads = nullptr;
    // Given only to a MatMul node with a constant float weight, whose kernel must apply it.
    const ProductEpilogue* epilogue = nullptr;

    const Tensor* constant_input(std::size_t index) const {
        return index < constant_inputs.size() ? constant_inputs[index] : nullptr;
    }
    void mark_copied(std::size_t index) const {
        if (copied_constants && index < copied_constants->size()) (*copied_constants)[index] = true;
    }
};

using KernelFactory = Result<std::unique_ptr<Kernel>> (*)(const BuildContext& context);

}  // namespace ml::onnx
