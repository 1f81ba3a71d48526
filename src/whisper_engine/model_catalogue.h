#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace whisper_engine {

// The state of one catalogue model's file.
struct Available {
    bool operator==(const Available&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
struct Downloading {
    uint8_t progress = 0;
    bool operator==(const Downloading&) const = default;
};
struct StatusError {
    std::string message;
    bool operator==(const StatusError&) const = default;
};
struct Corrupted {
    uint64_t file_size = 0;
    uint64_t expected_min_size = 0;
    bool operator==(const Corrupted&) const = default;
};
using ModelStatus = std::variant<Available, Missing, Downloading, StatusError, Corrupted>;

// Debug form: "Available", "Downloading { progress: 12 }", "Error(\"text\")",
// "Corrupted { file_size: 1, expected_min_size: 2 }".
std::string status_debug(const ModelStatus& status);

// One catalogue row with its current state.
struct ModelInfo {
    std::string name;
    std::filesystem::path path;
    uint32_t size_mb = 0;
    std::string accuracy;
    std::string speed;
    ModelStatus status = Missing{};
    std::string description;
};

// JSON with the fields in the order above (the page relies on it, so only the ordered
// form exists: commands answer with nlohmann::ordered_json); the status as
// "Available"/"Missing" or a one-key object.
void to_json(nlohmann::ordered_json& out, const ModelInfo& info);
void to_json(nlohmann::ordered_json& out, const ModelStatus& status);

struct CatalogueRow {
    std::string_view name;
    uint32_t size_mb;
    std::string_view accuracy;
    std::string_view speed;
    std::string_view description;
};

// The twelve models, in the order every list follows.
const std::array<CatalogueRow, 12>& catalogue();
const CatalogueRow* find_catalogue_row(std::string_view name);
// "ggml-<name>.bin"
std::string model_file_name(std::string_view name);
// 90 % of the catalogue size, whole megabytes, truncated.
uint64_t min_size_mb(uint32_t size_mb);

constexpr uint64_t kMegabyte = 1024 * 1024;

}  // namespace whisper_engine
