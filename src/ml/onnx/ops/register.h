/*
 * Declares one function per operator family, each taking the shared OperatorRegistry and adding
 * builders keyed by domain, operator name and first opset. register_reduce and register_shape_ops
 * are two of them, and each is defined in its own family's source.
 */
#pragma once

namespace ml::onnx {
class OperatorRegistry;
}

// One registration function per operator family; default_registry() calls each once.
namespace ml::onnx::ops {
void register_elementwise(OperatorRegistry& registry);
void register_shape_ops(OperatorRegistry& registry);
void register_indexing(OperatorRegistry& registry);
void register_cast(OperatorRegistry& registry);
void register_reduce(OperatorRegistry& registry);
void register_conv(OperatorRegistry& registry);
void register_lstm(OperatorRegistry& registry);
void register_control_flow(OperatorRegistry& registry);
void register_logic(OperatorRegistry& registry);
void register_matmul(OperatorRegistry& registry);
void register_normalization(OperatorRegistry& registry);
void register_layout(OperatorRegistry& registry);
void register_signal(OperatorRegistry& registry);
void register_quantize(OperatorRegistry& registry);
}  // namespace ml::onnx::ops
