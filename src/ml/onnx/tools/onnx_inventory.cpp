// onnx-inventory <model.onnx>: lists each operator the model uses (domain, type, operator set,
// node count) and whether this runtime runs it. Exit status 1 when one is missing, 2 on errors.
#include <cstdio>

#include "ml/onnx/inventory.h"
#include "ml/onnx/model_loader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: onnx-inventory <model.onnx>\n");
        return 2;
    }
    auto model = ml::onnx::load_model_file(argv[1]);
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().c_str());
        return 2;
    }
    const auto rows = ml::onnx::inventory(*model);
    std::fputs(ml::onnx::format_inventory(rows).c_str(), stdout);
    for (const auto& row : rows)
        if (!row.supported) return 1;
    return 0;
}
