#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"
#include "result.h"

namespace ml::onnx {

class OperatorRegistry;

// The current tensor of every value of one graph during a run.
struct ValueTable {
    std::vector<const Tensor*> values;  // by value id; null until produced or bound
};

// A graph compiled for execution: values numbered, nodes in dependency order with their
// kernels. Node outputs live in a pool of buffers: a value's buffer goes back to the pool after
// its last reader ran and is lent to a later value of about its size (sizes of the previous
// run guide the choice), so a run holds only the values still to be read, and repeated runs
// do not allocate. Graph outputs keep their buffers until the next run. A product against
// constant weights also runs the bias and activation nodes after it, and products of one input
// run as one (graph_fusion.h). Lifetime:
// refers to the Graph it was compiled from, which must outlive it. Thread-safety: one run at a
// time.
struct ProductFusion;

class GraphPlan {
public:
    struct Settings {
        const OperatorRegistry* registry = nullptr;
        const Model* model = nullptr;       // for operator-set versions
        ml::ThreadPool* threads = nullptr;  // intra-op workers; null: the calling thread
        // Called with a constant initializer that every reader has copied at build time (see
        // BuildContext::mark_copied); the owner may free its elements. Null: kept.
        std::function<void(const Tensor*)> release_constant = {};
    };

    // Compiles `graph`. `enclosing` is the plan of the graph that holds this one as a subgraph
    // (null for the main graph); names not defined here resolve there.
    // Errors: "unsupported operator: <domain:op> (opset N)", "graph: value '<name>' is never
    // produced", "graph: cycle through node '<name>'", or a kernel factory's error.
    [[nodiscard]] static Result<std::unique_ptr<GraphPlan>> compile(const Graph& graph,
                                                                    const Settings& settings,
                                                                    const GraphPlan* enclosing);

    const Graph& graph() const { return m_graph; }
    // Value id of a name visible in this graph; -1 when unknown.
    int value_id(std::string_view name) const;

    // Binds graph input `index` (declaration order) for the next run. Requires: the tensor
    // outlives the run.
    void bind_input(std::size_t index, const Tensor* tensor);
    // Runs every node. `outer` holds the enclosing graph's values (null for the main graph).
    // Errors: "run <op> node '<name>': <cause>"; "input '<name>' is missing".
    [[nodiscard]] Result<void> run(const ValueTable* outer);
    // Output `index` of the last run; null before a successful run.
    const Tensor* output(std::size_t index) const;

private:
    struct Step {
        std::unique_ptr<Kernel> kernel;
        const Node* node = nullptr;
        std::vector<int> inputs;  // -1 for an omitted input
        std::vector<int> outputs;
        std::vector<const Tensor*> input_tensors;
        std::vector<Tensor*> output_tensors;
        std::vector<int> finished;  // values whose last reader is this step
    };
    struct OuterReference {
        int local_id;
        int outer_id;
    };

    explicit GraphPlan(const Graph& graph) : m_graph(graph) {}
    [[nodiscard]] Result<void> number_values(const GraphPlan* enclosing);
    [[nodiscard]] Result<std::vector<const Node*>> order_nodes() const;
    void plan_lifetimes();
    // One step for products of one input (find_sibling_products); frees each member's weight
    // once nothing else reads it.
    [[nodiscard]] Result<void> add_joined_step(
        const std::vector<ProductFusion>& group,
        const std::map<std::string_view, const Tensor*>& constants,
        std::map<std::string_view, int>& uncopied_reads, const Settings& settings);
    // A free pooled buffer for a value of about `bytes`: the smallest that holds it, else the
    // largest (it grows), else a new one.
    Tensor* lend(std::size_t bytes);

    const Graph& m_graph;
    std::map<std::string, int, std::less<>> m_ids;
    ValueTable m_table;
    std::vector<std::unique_ptr<Tensor>> m_pool;  // node output buffers
    std::vector<Tensor*> m_free;                  // pooled buffers not holding a live value
    std::vector<Tensor*> m_lent;                  // by value id: its pooled buffer in this run
    std::vector<std::size_t> m_last_bytes;        // by value id: its size in the last run
    std::vector<int> m_input_ids;
    std::vector<int> m_output_ids;
    std::vector<OuterReference> m_outer;
    std::vector<Step> m_steps;
    ml::ThreadPool* m_threads = nullptr;
};

// The names a subgraph reads from its enclosing scopes, nested subgraphs included.
std::vector<std::string> free_names(const Graph& graph);

}  // namespace ml::onnx
