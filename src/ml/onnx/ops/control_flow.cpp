// If: runs one of two subgraphs, which read values of the enclosing graph.
#include <memory>

#include <fmt/format.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/graph_plan.h"
#include "ml/onnx/kernel.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/ops/register.h"

namespace ml::onnx::ops {
namespace {

// Holds both branches compiled at build time, so a run only chooses one and executes it.
class IfKernel final : public Kernel {
public:
    IfKernel(std::unique_ptr<GraphPlan> then_branch, std::unique_ptr<GraphPlan> else_branch)
        : m_then(std::move(then_branch)), m_else(std::move(else_branch)) {}

    Result<void> run(const KernelContext& context) override {
        const Tensor* condition = context.input(0);
        // The condition must be a bool tensor with exactly one element; a missing input takes the
        // same error.
        if (!condition || condition->type() != DataType::Bool || condition->size() != 1)
            return error("condition must be one bool");
        GraphPlan& branch = condition->data<bool>()[0] ? *m_then : *m_else;
        // The output counts are checked before the branch runs, so a mismatch fails without doing
        // any work.
        if (branch.graph().outputs.size() != context.outputs.size())
            return error("branch output count differs from the node's");
        // The branch runs against the node's scope, which is how it reads values of the enclosing
        // graph.
        TRY(branch.run(context.scope));
        for (std::size_t i = 0; i < context.outputs.size(); ++i)
            if (Tensor* out = context.output(i)) out->copy_from(*branch.output(i));
        return {};
    }

private:
    std::unique_ptr<GraphPlan> m_then;
    std::unique_ptr<GraphPlan> m_else;
};

Result<std::unique_ptr<Kernel>> make_if(const BuildContext& context) {
    const Attribute* then_branch = context.node.attribute("then_branch");
    const Attribute* else_branch = context.node.attribute("else_branch");
    // Both attributes must exist and carry a graph (g).
    if (!then_branch || !else_branch || !then_branch->g || !else_branch->g)
        return error("then_branch and else_branch are required");
    // Compile failures of either branch abort building the node.
    auto then_plan = TRY(context.compile_subgraph(*then_branch->g));
    auto else_plan = TRY(context.compile_subgraph(*else_branch->g));
    return std::make_unique<IfKernel>(std::move(then_plan), std::move(else_plan));
}

}  // namespace

void register_control_flow(OperatorRegistry& registry) {
    // Registered in the default domain from opset 1.
    registry.add("", "If", 1, make_if);
}

}  // namespace ml::onnx::ops
