#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ml/gguf/tensor_type.h"
#include "result.h"

namespace ml::gguf {

// Metadata value kinds by their id in the file format.
enum class ValueType : uint32_t {
    UInt8 = 0,
    Int8 = 1,
    UInt16 = 2,
    Int16 = 3,
    UInt32 = 4,
    Int32 = 5,
    Float32 = 6,
    Bool = 7,
    String = 8,
    Array = 9,
    UInt64 = 10,
    Int64 = 11,
    Float64 = 12,
};

// One metadata value. Integers keep their stored kind in `type`; arrays keep their element kind.
struct Value {
    ValueType type = ValueType::UInt8;
    ValueType element_type = ValueType::UInt8;  // arrays only
    std::variant<uint64_t, int64_t, double, bool, std::string, std::vector<Value>> data;

    bool is_integer() const;
    // The value as a signed or unsigned integer; empty when it is not an integer or out of range.
    std::optional<int64_t> as_int() const;
    std::optional<uint64_t> as_uint() const;
    // Integers and floats as a double.
    std::optional<double> as_float() const;
    const std::string* as_string() const { return std::get_if<std::string>(&data); }
    const std::vector<Value>* as_array() const { return std::get_if<std::vector<Value>>(&data); }
};

// One tensor's description and its bytes inside the mapped file.
struct TensorInfo {
    std::string name;
    TensorType type = TensorType::F32;
    uint32_t n_dims = 0;
    std::array<uint64_t, 4> ne{1, 1, 1, 1};  // ne[0] is the contiguous dimension
    uint64_t offset = 0;                     // from the start of the data section
    const uint8_t* data = nullptr;
    size_t n_bytes = 0;

    uint64_t n_elements() const { return ne[0] * ne[1] * ne[2] * ne[3]; }
    // Rows of ne[0] values (all dimensions above the first).
    uint64_t n_rows() const { return ne[1] * ne[2] * ne[3]; }
};

// A GGUF file mapped read-only, with its parsed metadata and tensor table. Every length, count,
// type and offset is checked against the file before use, so a damaged file gives an error;
// the parsed metadata and tensor table may take at most 256 MiB, so a hostile header is refused
// before it can exhaust memory.
// Lifetime: tensor data pointers stay valid while the GgufFile lives.
// Thread-safety: immutable after open; any thread may read.
class GgufFile {
public:
    ~GgufFile();
    GgufFile(const GgufFile&) = delete;
    GgufFile& operator=(const GgufFile&) = delete;

    // Errors: "open gguf: <cause>" for I/O, "read gguf: <cause>" for a malformed file.
    [[nodiscard]] static Result<std::unique_ptr<GgufFile>> open(const std::filesystem::path& path);
    // Parses bytes the caller keeps alive for the file's lifetime (tests, embedded data).
    [[nodiscard]] static Result<std::unique_ptr<GgufFile>> from_memory(
        std::span<const uint8_t> bytes);

    uint32_t version() const { return m_version; }
    size_t alignment() const { return m_alignment; }
    const std::vector<std::pair<std::string, Value>>& metadata() const { return m_metadata; }
    const std::vector<TensorInfo>& tensors() const { return m_tensors; }

    // Empty when the key is absent.
    const Value* find(std::string_view key) const;
    const TensorInfo* find_tensor(std::string_view name) const;

    // Typed look-ups: empty when the key is absent; an error when it has another type.
    [[nodiscard]] Result<std::optional<std::string>> get_string(std::string_view key) const;
    [[nodiscard]] Result<std::optional<uint64_t>> get_uint(std::string_view key) const;
    [[nodiscard]] Result<std::optional<double>> get_float(std::string_view key) const;
    [[nodiscard]] Result<std::optional<bool>> get_bool(std::string_view key) const;
    // An array value; empty vector pointer (nullptr) when the key is absent.
    [[nodiscard]] Result<const std::vector<Value>*> get_array(std::string_view key) const;

private:
    GgufFile() = default;
    [[nodiscard]] Result<void> parse(std::span<const uint8_t> bytes);

    void* m_map = nullptr;
    size_t m_map_size = 0;
    uint32_t m_version = 0;
    size_t m_alignment = 32;
    std::vector<std::pair<std::string, Value>> m_metadata;
    std::unordered_map<std::string, size_t> m_metadata_index;
    std::vector<TensorInfo> m_tensors;
    std::unordered_map<std::string, size_t> m_tensor_index;
};

}  // namespace ml::gguf
