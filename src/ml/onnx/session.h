#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ml/onnx/tensor.h"
#include "result.h"

namespace ml {
class ThreadPool;
}

namespace ml::onnx {

struct Model;
class GraphPlan;

struct SessionOptions {
    // Accepted for callers that set it; the graph runs as written at every level.
    int graph_optimization_level = 99;
    // Most threads one run may use, the caller included; above 1 the session keeps a pool
    // that the integer products split over.
    int intra_op_threads = 1;
};

// A graph input the caller must give, as declared: element type, dimensions (-1 where
// symbolic or unknown; none when undeclared) and a text such as "tensor(float) [2, batch, 640]".
struct SessionInput {
    std::string name;
    DataType type = DataType::Undefined;
    bool is_tensor = true;
    std::optional<Shape> dims;
    std::string type_text;
};

// A named input for Session::run. The tensor must stay alive during the call.
struct NamedTensor {
    std::string_view name;
    const Tensor& tensor;
};

// A loaded ONNX model ready to run: parses the file, checks the IR version and operator sets,
// compiles the graph. Buffers persist between runs, so a run with inputs of the shapes seen
// before allocates nothing. Lifetime: outputs stay valid until the next run or destruction.
// Thread-safety: one run at a time.
//
//   auto session = TRY(Session::create(bytes, {}));
//   TRY(session->run({{"input", frame}, {"sr", rate}}));
//   const Tensor& probability = *TRY(session->output("output"));
class Session {
public:
    ~Session();

    // Errors: "parse model: ...", "load model: ...", "unsupported IR version N",
    // "unsupported operator set <domain> N", "unsupported operator: ...", or a graph error.
    [[nodiscard]] static Result<std::unique_ptr<Session>> create(std::span<const std::byte> bytes,
                                                                 const SessionOptions& options);
    [[nodiscard]] static Result<std::unique_ptr<Session>> create_from_file(
        const std::filesystem::path& path, const SessionOptions& options);

    std::vector<std::string> input_names() const;
    std::vector<SessionInput> inputs() const;
    std::vector<std::string> output_names() const;

    // Runs the graph on the named inputs; every graph input without an initializer must be
    // given. Errors: "input '<name>' is unknown", "input '<name>': expected <type>, got <type>",
    // "input '<name>': shape ... does not match ...", "input '<name>' is missing", or
    // "run <op> node '<name>': <cause>".
    [[nodiscard]] Result<void> run(std::span<const NamedTensor> inputs);
    [[nodiscard]] Result<void> run(std::initializer_list<NamedTensor> inputs) {
        return run(std::span<const NamedTensor>(inputs.begin(), inputs.size()));
    }
    // An output of the last successful run. Errors: "output '<name>' is unknown",
    // "output '<name>' is not computed yet".
    [[nodiscard]] Result<const Tensor*> output(std::string_view name) const;

private:
    Session() = default;
    [[nodiscard]] static Result<std::unique_ptr<Session>> finish(std::unique_ptr<Model> model,
                                                                 const SessionOptions& options);

    std::unique_ptr<Model> m_model;
    std::unique_ptr<ml::ThreadPool> m_threads;
    std::unique_ptr<GraphPlan> m_plan;
    // Per graph input: the initializer that stands in when the caller gives none, or null.
    std::vector<const Tensor*> m_input_defaults;
    bool m_ran = false;
};

}  // namespace ml::onnx
