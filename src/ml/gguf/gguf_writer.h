#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ml/gguf/gguf_file.h"
#include "result.h"

namespace ml::gguf {

// Builds a GGUF file: metadata pairs and tensors in the order added, default alignment 32;
// tensors are held in memory unless made at write time. Used to write generated models
// (benchmarks) and crafted files (tests). Thread-safety: one thread at a time.
class GgufWriter {
public:
    void add_string(std::string_view key, std::string_view value);
    void add_uint32(std::string_view key, uint32_t value);
    void add_int32(std::string_view key, int32_t value);
    void add_float32(std::string_view key, float value);
    void add_bool(std::string_view key, bool value);
    void add_string_array(std::string_view key, std::span<const std::string> values);
    void add_float32_array(std::string_view key, std::span<const float> values);
    void add_int32_array(std::string_view key, std::span<const int32_t> values);

    // `ne` lists the dimensions, contiguous first. Requires: data holds the tensor's bytes.
    void add_tensor(std::string_view name, TensorType type, std::vector<uint64_t> ne,
                    std::span<const uint8_t> data);
    // A tensor of `size` bytes that `fill` writes out when the file is written, so that a
    // generated model of gigabytes is never whole in memory. Requires: fill sets every byte.
    using Fill = std::function<void(std::span<uint8_t>)>;
    void add_tensor(std::string_view name, TensorType type, std::vector<uint64_t> ne, size_t size,
                    Fill fill);

    std::vector<uint8_t> bytes() const;
    // Errors: "write gguf: <cause>".
    [[nodiscard]] Result<void> write(const std::filesystem::path& path) const;

private:
    struct PendingTensor {
        std::string name;
        TensorType type;
        std::vector<uint64_t> ne;
        std::vector<uint8_t> data;
        size_t size = 0;
        Fill fill;  // set when `data` is made at write time
    };
    // The tensor's bytes: its data, or those its fill makes in `scratch`.
    static std::span<const uint8_t> contents(const PendingTensor& t, std::vector<uint8_t>& scratch);
    void key(std::string_view name, ValueType type);
    std::vector<uint8_t> header() const;

    std::vector<uint8_t> m_kv;
    uint64_t m_kv_count = 0;
    std::vector<PendingTensor> m_tensors;
};

}  // namespace ml::gguf
