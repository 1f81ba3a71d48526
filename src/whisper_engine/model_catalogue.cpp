#include "whisper_engine/model_catalogue.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/text.h"

namespace whisper_engine {

// Sizes are those of the published files (net::model_sources) in whole megabytes, rounded;
// the three q5_0 models that are not published keep their estimates.
const std::array<CatalogueRow, 12>& catalogue() {
    static const std::array<CatalogueRow, 12> rows = {{
        {"tiny", 74, "Decent", "Very Fast", "Fastest processing, good for real-time use"},
        {"base", 141, "Good", "Fast", "Good balance of speed and accuracy"},
        {"small", 465, "Good", "Medium", "Better accuracy, moderate speed"},
        {"medium", 1463, "High", "Slow", "High accuracy for professional use"},
        {"large-v3-turbo", 1549, "High", "Medium", "Best accuracy with improved speed"},
        {"large-v3", 2952, "High", "Slow", "Best accuracy, latest large model"},
        {"tiny-q5_0", 26, "Decent", "Very Fast", "Quantized tiny model, ~50% faster processing"},
        {"base-q5_0", 85, "Good", "Fast", "Quantized base model, good speed/accuracy balance"},
        {"small-q5_0", 280, "Good", "Fast", "Quantized small model, faster than f16 version"},
        {"medium-q5_0", 514, "High", "Medium", "Quantized medium model, professional quality"},
        {"large-v3-turbo-q5_0", 547, "High", "Medium", "Quantized large model, best balance"},
        {"large-v3-q5_0", 1031, "High", "Slow", "Quantized large model, high accuracy"},
    }};
    return rows;
}

const CatalogueRow* find_catalogue_row(std::string_view name) {
    for (const auto& row : catalogue())
        if (row.name == name) return &row;
    return nullptr;
}

std::string model_file_name(std::string_view name) {
    return fmt::format("ggml-{}.bin", name);
}

uint64_t min_size_mb(uint32_t size_mb) {
    return static_cast<uint64_t>(static_cast<double>(size_mb) * 0.9);
}

std::string status_debug(const ModelStatus& status) {
    struct Visitor {
        std::string operator()(const Available&) const { return "Available"; }
        std::string operator()(const Missing&) const { return "Missing"; }
        std::string operator()(const Downloading& d) const {
            return fmt::format("Downloading {{ progress: {} }}", d.progress);
        }
        std::string operator()(const StatusError& e) const {
            return "Error(" + utils::debug_string(e.message) + ")";
        }
        std::string operator()(const Corrupted& c) const {
            return fmt::format("Corrupted {{ file_size: {}, expected_min_size: {} }}", c.file_size,
                               c.expected_min_size);
        }
    };
    return std::visit(Visitor{}, status);
}

void to_json(nlohmann::ordered_json& out, const ModelStatus& status) {
    using Json = nlohmann::ordered_json;
    struct Visitor {
        Json operator()(const Available&) const { return "Available"; }
        Json operator()(const Missing&) const { return "Missing"; }
        Json operator()(const Downloading& d) const {
            return {{"Downloading", {{"progress", d.progress}}}};
        }
        Json operator()(const StatusError& e) const { return {{"Error", e.message}}; }
        Json operator()(const Corrupted& c) const {
            return {{"Corrupted",
                     {{"file_size", c.file_size}, {"expected_min_size", c.expected_min_size}}}};
        }
    };
    out = std::visit(Visitor{}, status);
}

void to_json(nlohmann::ordered_json& out, const ModelInfo& info) {
    nlohmann::ordered_json status;
    to_json(status, info.status);
    out = {{"name", info.name},
           {"path", info.path.string()},
           {"size_mb", info.size_mb},
           {"accuracy", info.accuracy},
           {"speed", info.speed},
           {"status", std::move(status)},
           {"description", info.description}};
}

}  // namespace whisper_engine
