#include "parakeet_engine/catalogue.h"

#include <nlohmann/json.hpp>

namespace parakeet_engine {

void to_json(nlohmann::ordered_json& out, const ModelInfo& info) {
    nlohmann::ordered_json status;
    whisper_engine::to_json(status, info.status);
    out = nlohmann::ordered_json{
        {"name", info.name},
        {"path", info.path.string()},
        {"size_mb", info.size_mb},
        {"quantization", info.quantization == QuantizationType::Int8 ? "Int8" : "FP32"},
        {"speed", info.speed},
        {"status", std::move(status)},
        {"description", info.description},
    };
}

const std::array<CatalogueRow, 2>& catalogue() {
    static const std::array<CatalogueRow, 2> rows = {{
        {"parakeet-tdt-0.6b-v3-int8", "Ultra Fast (v3)", 670, QuantizationType::Int8,
         "Real time on M4 Max, latest version with int8 quantization"},
        {"parakeet-tdt-0.6b-v2-int8", "Fast (v2)", 661, QuantizationType::Int8,
         "Previous version with int8 quantization, good balance of speed and accuracy"},
    }};
    return rows;
}

const CatalogueRow* find_catalogue_row(std::string_view name) {
    for (const CatalogueRow& row : catalogue())
        if (row.name == name) return &row;
    return nullptr;
}

std::array<ModelFile, 4> model_files(const CatalogueRow& row) {
    const bool v2 = row.name.find("-v2-") != std::string_view::npos;
    if (row.quantization == QuantizationType::FP32)
        return {{{"encoder-model.onnx", 2'481'800'000},
                 {"decoder_joint-model.onnx", 72'500'000},
                 {"nemo128.onnx", 140'000},
                 {"vocab.txt", 93'900}}};
    return {{{"encoder-model.int8.onnx", 652'000'000},
             {"decoder_joint-model.int8.onnx", v2 ? 9'000'000u : 18'200'000u},
             {"nemo128.onnx", 140'000},
             {"vocab.txt", v2 ? 9'380u : 93'900u}}};
}

std::string_view remote_folder(std::string_view name) {
    return name.find("-v2-") != std::string_view::npos ? "/models/parakeet/v2-int8"
                                                       : "/models/parakeet/v3-int8";
}

}  // namespace parakeet_engine
