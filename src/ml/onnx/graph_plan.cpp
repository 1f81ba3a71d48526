/*
 * Compiles a Graph into an ordered list of kernel steps and runs them against a table of tensor
 * pointers indexed by dense value ids. compile numbers the values, orders the nodes topologically
 * and folds product fusions and sibling groups into single steps. It builds each kernel through
 * the operator registry and works out after which step each produced value is dead. Subgraphs
 * compile through the same path, with this plan as their enclosing scope. At run time, outputs go
 * into pooled tensors lent per step and returned once their last reader has run; the previous
 * run's sizes guide which buffer is lent. Callers compile, bind every input, run, then read
 * outputs, which the next run may reuse.
 */
#include "ml/onnx/graph_plan.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ml/onnx/graph_fusion.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/sibling_products.h"

namespace ml::onnx {
namespace {

// Collects the names a graph reads but does not define: node inputs, names its subgraphs read from
// outside themselves, and graph outputs. Every node output counts as defined whatever its
// position, and empty names are skipped as omitted optional inputs.
void collect_free_names(const Graph& graph, std::set<std::string, std::less<>>& defined_outside,
                        std::set<std::string>& result) {
    std::set<std::string, std::less<>> defined;
    for (const auto& init : graph.initializers) defined.insert(init.name);
    for (const auto& input : graph.inputs) defined.insert(input.name);
    for (const Node& node : graph.nodes)
        for (const auto& output : node.outputs) defined.insert(output);
    auto use = [&](const std::string& name) {
        if (!name.empty() && !defined.contains(name)) result.insert(name);
    };
    for (const Node& node : graph.nodes) {
        for (const auto& input : node.inputs) use(input);
        for (const Attribute& a : node.attributes) {
            if (a.type != AttributeType::Graph || !a.g) continue;
            std::set<std::string> inner;
            // The inner graph's free names are checked against this scope, so a name this graph
            // defines does not pass upward.
            collect_free_names(*a.g, defined, inner);
            for (const auto& name : inner) use(name);
        }
    }
    for (const auto& output : graph.outputs) use(output.name);
}

// Inputs a node reads: its own, plus what its subgraphs read from this scope.
std::vector<std::string> node_dependencies(const Node& node) {
    std::vector<std::string> names;
    for (const auto& input : node.inputs)
        if (!input.empty()) names.push_back(input);
    for (const Attribute& a : node.attributes) {
        if (a.type == AttributeType::Graph && a.g) {
            auto inner = free_names(*a.g);
            names.insert(names.end(), inner.begin(), inner.end());
        }
    }
    return names;
}

}  // namespace

std::vector<std::string> free_names(const Graph& graph) {
    std::set<std::string, std::less<>> none;
    std::set<std::string> result;
    collect_free_names(graph, none, result);
    return {result.begin(), result.end()};
}

int GraphPlan::value_id(std::string_view name) const {
    auto it = m_ids.find(name);
    return it == m_ids.end() ? -1 : it->second;
}

Result<void> GraphPlan::number_values(const GraphPlan* enclosing) {
    auto add = [&](const std::string& name) {
        // emplace keeps an existing id, so an input that shares its name with an initializer
        // shares its id; a tensor bound to that input later replaces the initializer's.
        auto [it, inserted] = m_ids.emplace(name, static_cast<int>(m_ids.size()));
        return it->second;
    };
    for (const auto& init : m_graph.initializers) add(init.name);
    for (const auto& input : m_graph.inputs) m_input_ids.push_back(add(input.name));
    for (const Node& node : m_graph.nodes)
        for (const auto& output : node.outputs)
            if (!output.empty()) add(output);
    // Names read here but defined in an enclosing graph.
    for (const auto& name : free_names(m_graph)) {
        const int outer = enclosing ? enclosing->value_id(name) : -1;
        // At the top level, with no enclosing plan, any free name is an error.
        if (outer < 0) return error(fmt::format("graph: value '{}' is never produced", name));
        // Pairs the local id with the enclosing one; run copies the pointer across at the start of
        // each run.
        m_outer.push_back({add(name), outer});
    }
    m_table.values.assign(m_ids.size(), nullptr);
    m_lent.assign(m_ids.size(), nullptr);
    m_last_bytes.assign(m_ids.size(), 0);
    // Initializers are bound once here, while inputs are bound per run by bind_input.
    for (const auto& init : m_graph.initializers)
        m_table.values[value_id(init.name)] = &init.tensor;
    for (const auto& output : m_graph.outputs) m_output_ids.push_back(value_id(output.name));
    return {};
}

Result<std::vector<const Node*>> GraphPlan::order_nodes() const {
    // Kahn's algorithm, keeping file order among ready nodes.
    const std::size_t n = m_graph.nodes.size();
    // Maps a value id to the index of the node that writes it; initializers, inputs and outer
    // values stay -1 and need no ordering.
    std::vector<int> producer(m_ids.size(), -1);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& output : m_graph.nodes[i].outputs)
            if (!output.empty()) producer[value_id(output)] = static_cast<int>(i);
    std::vector<int> waiting(n, 0);
    std::vector<std::vector<int>> dependents(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::set<int> before;
        for (const auto& name : node_dependencies(m_graph.nodes[i])) {
            const int id = value_id(name);
            if (id < 0) return error(fmt::format("graph: value '{}' is never produced", name));
            // A node reading its own output is not made to wait on itself, and the set counts each
            // producer once however many inputs come from it.
            if (producer[id] >= 0 && producer[id] != static_cast<int>(i))
                before.insert(producer[id]);
        }
        waiting[i] = static_cast<int>(before.size());
        for (int p : before) dependents[p].push_back(static_cast<int>(i));
    }
    // An ordered set of indices, so the ready node earliest in file order runs first. Example:
    // A(x)->a, B(a)->b, C(x)->c starts with {0, 2}; taking 0 readies 1, which precedes 2, giving
    // A, B, C.
    std::set<int> ready;
    for (std::size_t i = 0; i < n; ++i)
        if (waiting[i] == 0) ready.insert(static_cast<int>(i));
    std::vector<const Node*> order;
    while (!ready.empty()) {
        const int i = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(&m_graph.nodes[i]);
        for (int d : dependents[i])
            if (--waiting[d] == 0) ready.insert(d);
    }
    // Nodes still waiting lie on a cycle or after one; the first in file order is named.
    if (order.size() != n) {
        for (std::size_t i = 0; i < n; ++i)
            if (waiting[i] > 0)
                return error(fmt::format("graph: cycle through node '{}'", m_graph.nodes[i].name));
    }
    return order;
}

Result<std::unique_ptr<GraphPlan>> GraphPlan::compile(const Graph& graph, const Settings& settings,
                                                      const GraphPlan* enclosing) {
    std::unique_ptr<GraphPlan> plan(new GraphPlan(graph));
    TRY(plan->number_values(enclosing));
    const auto order = TRY(plan->order_nodes());
    plan->m_threads = settings.threads;
    // An initializer that is also a graph input can be replaced when bound, so it is not a
    // constant and no fusion is built on it.
    std::set<std::string_view> replaceable;
    for (const auto& input : graph.inputs) replaceable.insert(input.name);
    std::map<std::string_view, const Tensor*> constants;
    for (const auto& init : graph.initializers)
        if (!replaceable.contains(init.name)) constants[init.name] = &init.tensor;
    // A constant may be freed once each of its readers copied it; one read through a subgraph or
    // as a graph output keeps it.
    std::map<std::string_view, int> uncopied_reads;
    for (const Node& node : graph.nodes) {
        for (const auto& input : node.inputs)
            if (constants.contains(input)) ++uncopied_reads[input];
        // A read through a subgraph adds 2^20, so the per-step countdowns cannot bring the count
        // to zero and the constant is never released; the same holds for constants returned as
        // graph outputs.
        for (const Attribute& a : node.attributes)
            if (a.type == AttributeType::Graph && a.g)
                for (const auto& name : free_names(*a.g))
                    if (auto it = constants.find(name); it != constants.end())
                        uncopied_reads[it->first] += 1 << 20;
    }
    for (const auto& output : graph.outputs)
        if (auto it = constants.find(output.name); it != constants.end())
            uncopied_reads[it->first] += 1 << 20;
    // Products that also compute the nodes after them: one step where the last of those nodes
    // would run (every value the fusion reads exists by then); the others get no step.
    const std::vector<ProductFusion> fusions = find_product_fusions(graph, constants);
    std::map<const Node*, const ProductFusion*> fused;  // by the node whose place it takes
    std::set<const Node*> skipped;
    // Products of one input run as one step where the first of them would.
    const auto siblings = find_sibling_products(graph, constants, fusions);
    // Maps a group's first member in execution order to the group. A group reads only its shared
    // input and constants, and both exist by then.
    std::map<const Node*, const std::vector<ProductFusion>*> joined;
    for (const auto& group : siblings) {
        std::set<const Node*> members;
        for (const ProductFusion& member : group) {
            members.insert(member.product);
            members.insert(member.absorbed.begin(), member.absorbed.end());
        }
        for (const Node* node : order)
            if (members.contains(node)) {
                joined[node] = &group;
                break;
            }
        // Every member product and absorbed node gets no step of its own.
        skipped.insert(members.begin(), members.end());
    }
    for (const ProductFusion& fusion : fusions) {
        if (skipped.contains(fusion.product)) continue;
        std::set<const Node*> members(fusion.absorbed.begin(), fusion.absorbed.end());
        members.insert(fusion.product);
        const Node* last = nullptr;
        for (const Node* node : order)
            if (members.contains(node)) last = node;
        // The fused step takes the place of the member that comes last in order, for example the
        // gating Mul; by then the factor's producer has run.
        fused[last] = &fusion;
        skipped.insert(members.begin(), members.end());
    }
    for (const Node* step_node : order) {
        if (auto group = joined.find(step_node); group != joined.end()) {
            TRY(plan->add_joined_step(*group->second, constants, uncopied_reads, settings));
            continue;
        }
        const auto fusion = fused.find(step_node);
        const ProductFusion* product = fusion == fused.end() ? nullptr : fusion->second;
        // Absorbed nodes and grouped members are skipped. A fused step builds the product node's
        // kernel with the fusion's epilogue.
        if (!product && skipped.contains(step_node)) continue;
        const Node* node = product ? product->product : step_node;
        // A node inlined from a local function keeps its own opset; other nodes use the model's
        // import for their domain, which is 0 when the model has none.
        const int64_t opset = node->operator_set > 0
                                  ? node->operator_set
                                  : settings.model->operator_set_version(node->domain);
        KernelFactory factory = settings.registry->find(node->domain, node->op_type, opset);
        if (!factory) {
            const std::string name =
                node->domain.empty() ? node->op_type : node->domain + ":" + node->op_type;
            return error(fmt::format("unsupported operator: {} (opset {})", name, opset));
        }
        const GraphPlan* self = plan.get();
        // The callback compiles a subgraph with this plan as its enclosing plan, so the subgraph's
        // free names resolve to this plan's value ids.
        BuildContext context{*node, opset, [&settings, self](const Graph& subgraph) {
                                 return GraphPlan::compile(subgraph, settings, self);
                             }};
        for (const auto& input : node->inputs) {
            auto it = constants.find(input);
            context.constant_inputs.push_back(it == constants.end() ? nullptr : it->second);
        }
        // The kernel factory marks each input it copied, and only those constants are counted down
        // below.
        std::vector<bool> copied(node->inputs.size(), false);
        context.copied_constants = &copied;
        context.threads = settings.threads;
        if (product) context.epilogue = &product->epilogue;
        auto kernel = factory(context);
        if (!kernel) return error(fmt::format("{}: {}", node->op_type, kernel.error()));
        for (std::size_t i = 0; i < copied.size(); ++i) {
            if (!copied[i] || !context.constant_inputs[i]) continue;
            // Example: a weight read by two MatMuls that both copy it goes 2, 1, 0 and is released
            // after the second kernel is built.
            if (--uncopied_reads[node->inputs[i]] == 0 && settings.release_constant)
                settings.release_constant(context.constant_inputs[i]);
        }
        Step step;
        step.kernel = std::move(*kernel);
        step.node = node;
        for (const auto& input : node->inputs)
            step.inputs.push_back(input.empty() ? -1 : plan->value_id(input));
        if (product && product->epilogue.gated)
            step.inputs.push_back(plan->value_id(product->factor));
        // A fused step writes only the last absorbed node's output; the intermediate values have
        // ids but are never written.
        if (product)
            step.outputs.push_back(plan->value_id(product->output));
        else
            for (const auto& output : node->outputs)
                step.outputs.push_back(output.empty() ? -1 : plan->value_id(output));
        step.input_tensors.assign(step.inputs.size(), nullptr);
        step.output_tensors.assign(step.outputs.size(), nullptr);
        plan->m_steps.push_back(std::move(step));
    }
    plan->plan_lifetimes();
    return plan;
}

Result<void> GraphPlan::add_joined_step(const std::vector<ProductFusion>& group,
                                        const std::map<std::string_view, const Tensor*>& constants,
                                        std::map<std::string_view, int>& uncopied_reads,
                                        const Settings& settings) {
    // Every weight comes from constants, since find_sibling_products admits only constant weights.
    // A null bias means that member has none.
    std::vector<const Tensor*> weights, biases;
    for (const ProductFusion& member : group) {
        weights.push_back(constants.at(member.product->inputs[1]));
        biases.push_back(member.epilogue.bias);
    }
    auto kernel = ops::make_sibling_products(weights, biases);
    if (!kernel) return error(fmt::format("MatMul: {}", kernel.error()));
    Step step;
    step.kernel = std::move(*kernel);
    step.node = group.front().product;
    step.inputs.push_back(value_id(step.node->inputs[0]));
    for (const ProductFusion& member : group) {
        step.outputs.push_back(value_id(member.output));
        const std::string& weight = member.product->inputs[1];
        // Each member's weight read counts as copied once the joined kernel is built.
        if (--uncopied_reads[weight] == 0 && settings.release_constant)
            settings.release_constant(constants.at(weight));
    }
    step.input_tensors.assign(step.inputs.size(), nullptr);
    step.output_tensors.assign(step.outputs.size(), nullptr);
    m_steps.push_back(std::move(step));
    return {};
}

void GraphPlan::plan_lifetimes() {
    // The step after which each node output is read no more; graph outputs live on.
    std::vector<int> last(m_ids.size(), -1);
    std::vector<bool> produced(m_ids.size(), false);
    for (std::size_t s = 0; s < m_steps.size(); ++s) {
        // The node's inputs and subgraph reads, and what a fused step reads besides.
        for (const auto& name : node_dependencies(*m_steps[s].node)) {
            const int id = value_id(name);
            // For a fused step, node_dependencies covers the product node alone; the loop over
            // step inputs adds the gating factor.
            if (id >= 0) last[id] = static_cast<int>(s);
        }
        for (int id : m_steps[s].inputs)
            if (id >= 0) last[id] = static_cast<int>(s);
        for (int id : m_steps[s].outputs) {
            if (id < 0) continue;
            produced[id] = true;
            // A value nobody reads is finished by the step that writes it, since max keeps at
            // least that step. Example: a value written at step 2 and read at steps 5 and 7 is
            // finished at 7.
            last[id] = std::max(last[id], static_cast<int>(s));
        }
    }
    // Graph outputs stay lent after the run so output can return them. Initializers, inputs and
    // outer values are never produced here, so they are never freed.
    for (int id : m_output_ids) produced[id] = false;
    for (std::size_t id = 0; id < last.size(); ++id)
        if (produced[id])
            m_steps[static_cast<std::size_t>(last[id])].finished.push_back(static_cast<int>(id));
}

Tensor* GraphPlan::lend(std::size_t bytes) {
    // Picks the smallest free buffer that fits, else the largest one; best starts past the end to
    // mean none chosen yet. Example: with free sizes 64, 256 and 1024, a request of 200 takes 256
    // and one of 2000 takes 1024.
    std::size_t best = m_free.size();
    for (std::size_t i = 0; i < m_free.size(); ++i) {
        const std::size_t size = m_free[i]->buffer_size();
        if (best == m_free.size()) {
            best = i;
            continue;
        }
        const std::size_t current = m_free[best]->buffer_size();
        const bool fits = size >= bytes, current_fits = current >= bytes;
        if (fits ? (!current_fits || size < current) : (!current_fits && size > current)) best = i;
    }
    // Nothing is free, so a new empty tensor is added to the pool, which owns every lent buffer.
    if (best == m_free.size()) {
        m_pool.push_back(std::make_unique<Tensor>());
        return m_pool.back().get();
    }
    Tensor* tensor = m_free[best];
    m_free[best] = m_free.back();
    m_free.pop_back();
    return tensor;
}

void GraphPlan::bind_input(std::size_t index, const Tensor* tensor) {
    // The tensor stays owned by the caller and must outlive the run; index follows the graph's
    // declared inputs.
    m_table.values[m_input_ids[index]] = tensor;
}

Result<void> GraphPlan::run(const ValueTable* outer) {
    for (const OuterReference& ref : m_outer)
        m_table.values[ref.local_id] = outer->values[ref.outer_id];
    for (std::size_t i = 0; i < m_input_ids.size(); ++i) {
        // An input that shares an initializer's name is already bound to it, so only inputs
        // without one must be bound.
        if (!m_table.values[m_input_ids[i]])
            return error(fmt::format("input '{}' is missing", m_graph.inputs[i].name));
    }
    // Every pooled buffer is free again, except one the caller bound as an input (an output
    // of the last run fed back).
    m_free.clear();
    for (const auto& tensor : m_pool) {
        bool bound = false;
        for (int id : m_input_ids) bound = bound || m_table.values[id] == tensor.get();
        for (const OuterReference& ref : m_outer)
            bound = bound || m_table.values[ref.local_id] == tensor.get();
        if (!bound) m_free.push_back(tensor.get());
    }
    std::fill(m_lent.begin(), m_lent.end(), nullptr);
    for (Step& step : m_steps) {
        for (std::size_t i = 0; i < step.inputs.size(); ++i)
            step.input_tensors[i] = step.inputs[i] < 0 ? nullptr : m_table.values[step.inputs[i]];
        for (std::size_t i = 0; i < step.outputs.size(); ++i) {
            const int id = step.outputs[i];
            // The size this value had in the last run guides the choice. On the first run that
            // size is 0, so the smallest free buffer is taken.
            step.output_tensors[i] = id < 0 ? nullptr : (m_lent[id] = lend(m_last_bytes[id]));
        }
        const KernelContext context{step.input_tensors, step.output_tensors, &m_table, m_threads};
        auto done = step.kernel->run(context);
        if (!done)
            return error(fmt::format("run {} node '{}': {}", step.node->op_type, step.node->name,
                                     done.error()));
        for (std::size_t i = 0; i < step.outputs.size(); ++i) {
            const int id = step.outputs[i];
            if (id < 0) continue;
            m_table.values[id] = step.output_tensors[i];
            m_last_bytes[id] = step.output_tensors[i]->byte_size();
        }
        for (int id : step.finished) {
            if (!m_lent[id]) continue;
            // The buffer goes back to the free list right after its last reader, so later steps in
            // this run can reuse it.
            m_free.push_back(m_lent[id]);
            m_lent[id] = nullptr;
        }
    }
    return {};
}

const Tensor* GraphPlan::output(std::size_t index) const {
    return m_table.values[m_output_ids[index]];
}

}  // namespace ml::onnx
