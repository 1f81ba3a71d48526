#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "whisper_engine/model_catalogue.h"

namespace parakeet_engine {

// The status forms are the speech engines' shared ones.
using whisper_engine::Available;
using whisper_engine::Corrupted;
using whisper_engine::Downloading;
using whisper_engine::Missing;
using whisper_engine::ModelStatus;
using whisper_engine::status_debug;
using whisper_engine::StatusError;

enum class QuantizationType { FP32, Int8 };

struct ModelInfo {
    std::string name;
    std::filesystem::path path;
    uint32_t size_mb = 0;
    QuantizationType quantization = QuantizationType::Int8;
    std::string speed;
    ModelStatus status = Missing{};
    std::string description;
};

// JSON with the fields in that order; quantization as "FP32" / "Int8".
void to_json(nlohmann::ordered_json& out, const ModelInfo& info);

struct CatalogueRow {
    std::string_view name;
    std::string_view speed;
    uint32_t size_mb;
    QuantizationType quantization;
    std::string_view description;
};

// The two downloadable models, v3 first.
const std::array<CatalogueRow, 2>& catalogue();
const CatalogueRow* find_catalogue_row(std::string_view name);

struct ModelFile {
    std::string_view name;
    uint64_t expected_bytes;  // weights progress and the time estimate only
};
// The four files of a model in download order: encoder, decoder-joint, preprocessor,
// vocabulary.
std::array<ModelFile, 4> model_files(const CatalogueRow& row);
// "/models/parakeet/v2-int8" for a "-v2-" name, else "/models/parakeet/v3-int8".
std::string_view remote_folder(std::string_view name);

}  // namespace parakeet_engine
