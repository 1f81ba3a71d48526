#include "ml/gguf/gguf_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace ml::gguf {
namespace {

constexpr uint32_t kMaxDims = 4;
// Nested arrays are legal but no real file nests deeply; the limit bounds recursion.
constexpr int kMaxArrayDepth = 4;
// The parsed header takes far more memory than its bytes in the file (a one-byte array
// element becomes a whole Value), so the parse is charged against this budget: a small hostile
// file cannot force gigabytes. A real vocabulary (up to ~260k tokens with their scores, types
// and merges) needs a few tens of MiB.
constexpr uint64_t kMaxParsedBytes = uint64_t{256} << 20;
// One entry of a name index, besides its copy of the name.
constexpr uint64_t kIndexEntryBytes = 64;

// Bounds-checked little-endian reader over the file bytes.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    size_t position() const { return m_pos; }
    // Takes `bytes` from the parse's memory budget; false (and nothing taken) when too few
    // are left.
    bool charge(uint64_t bytes) {
        if (bytes > m_budget_left) return false;
        m_budget_left -= bytes;
        return true;
    }
    uint64_t budget_left() const { return m_budget_left; }
    size_t remaining() const { return m_bytes.size() - m_pos; }

    template <class T>
    Result<T> read() {
        if (remaining() < sizeof(T)) return error(fmt::format("truncated at byte {}", m_pos));
        T value;
        std::memcpy(&value, m_bytes.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }

    Result<std::string> read_string() {
        auto length = TRY(read<uint64_t>());
        if (length > remaining())
            return error(
                fmt::format("string of {} bytes at byte {} runs past the end", length, m_pos));
        if (!charge(length))
            return error(fmt::format("string of {} bytes at byte {} is too large", length, m_pos));
        std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
        m_pos += length;
        return text;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
    uint64_t m_budget_left = kMaxParsedBytes;
};

// Smallest encoded size of one element, to refuse counts the file cannot hold before allocating.
size_t min_encoded_size(ValueType type) {
    switch (type) {
        case ValueType::UInt8:
        case ValueType::Int8:
        case ValueType::Bool:
            return 1;
        case ValueType::UInt16:
        case ValueType::Int16:
            return 2;
        case ValueType::UInt32:
        case ValueType::Int32:
        case ValueType::Float32:
            return 4;
        case ValueType::UInt64:
        case ValueType::Int64:
        case ValueType::Float64:
            return 8;
        case ValueType::String:
            return 8;
        case ValueType::Array:
            return 12;
    }
    return 1;
}

// Charges a table of `count` entries of `cost` bytes each, reserved whole afterwards so that
// its growth cannot overshoot the budget. Errors name the table as `what`.
Result<void> charge_table(Reader& reader, uint64_t count, uint64_t cost, std::string_view what) {
    if (count > reader.budget_left() / cost)
        return error(fmt::format("{} {} need more than {} MiB of memory", count, what,
                                 kMaxParsedBytes >> 20));
    (void)reader.charge(count * cost);
    return {};
}

bool valid_value_type(uint32_t id) {
    return id <= static_cast<uint32_t>(ValueType::Float64);
}

Result<Value> read_value(Reader& reader, ValueType type, int depth) {
    Value value;
    value.type = type;
    switch (type) {
        case ValueType::UInt8:
            value.data = uint64_t{TRY(reader.read<uint8_t>())};
            break;
        case ValueType::Int8:
            value.data = int64_t{TRY(reader.read<int8_t>())};
            break;
        case ValueType::UInt16:
            value.data = uint64_t{TRY(reader.read<uint16_t>())};
            break;
        case ValueType::Int16:
            value.data = int64_t{TRY(reader.read<int16_t>())};
            break;
        case ValueType::UInt32:
            value.data = uint64_t{TRY(reader.read<uint32_t>())};
            break;
        case ValueType::Int32:
            value.data = int64_t{TRY(reader.read<int32_t>())};
            break;
        case ValueType::UInt64:
            value.data = TRY(reader.read<uint64_t>());
            break;
        case ValueType::Int64:
            value.data = TRY(reader.read<int64_t>());
            break;
        case ValueType::Float32:
            value.data = double{TRY(reader.read<float>())};
            break;
        case ValueType::Float64:
            value.data = TRY(reader.read<double>());
            break;
        case ValueType::Bool: {
            auto byte = TRY(reader.read<uint8_t>());
            if (byte > 1) return error(fmt::format("bool value {} is neither 0 nor 1", byte));
            value.data = byte == 1;
            break;
        }
        case ValueType::String:
            value.data = TRY(reader.read_string());
            break;
        case ValueType::Array: {
            if (depth >= kMaxArrayDepth) return error("arrays nested too deeply");
            auto element_id = TRY(reader.read<uint32_t>());
            if (!valid_value_type(element_id))
                return error(fmt::format("unknown array element type {}", element_id));
            auto count = TRY(reader.read<uint64_t>());
            value.element_type = static_cast<ValueType>(element_id);
            if (count > reader.budget_left() / sizeof(Value))
                return error(fmt::format("array of {} elements is too large", count));
            if (count > reader.remaining() / min_encoded_size(value.element_type))
                return error(fmt::format("array of {} elements runs past the end", count));
            (void)reader.charge(count * sizeof(Value));
            std::vector<Value> elements;
            elements.reserve(count);
            for (uint64_t i = 0; i < count; ++i)
                elements.push_back(TRY(read_value(reader, value.element_type, depth + 1)));
            value.data = std::move(elements);
            break;
        }
    }
    return value;
}

std::string_view value_type_name(ValueType type) {
    switch (type) {
        case ValueType::String:
            return "string";
        case ValueType::Array:
            return "array";
        case ValueType::Bool:
            return "bool";
        case ValueType::Float32:
        case ValueType::Float64:
            return "float";
        default:
            return "integer";
    }
}

}  // namespace

bool Value::is_integer() const {
    return std::holds_alternative<uint64_t>(data) || std::holds_alternative<int64_t>(data);
}

std::optional<int64_t> Value::as_int() const {
    if (auto* u = std::get_if<uint64_t>(&data)) {
        if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(*u);
    }
    if (auto* i = std::get_if<int64_t>(&data)) return *i;
    return std::nullopt;
}

std::optional<uint64_t> Value::as_uint() const {
    if (auto* u = std::get_if<uint64_t>(&data)) return *u;
    if (auto* i = std::get_if<int64_t>(&data); i && *i >= 0) return static_cast<uint64_t>(*i);
    return std::nullopt;
}

std::optional<double> Value::as_float() const {
    if (auto* d = std::get_if<double>(&data)) return *d;
    if (auto* u = std::get_if<uint64_t>(&data)) return static_cast<double>(*u);
    if (auto* i = std::get_if<int64_t>(&data)) return static_cast<double>(*i);
    return std::nullopt;
}

GgufFile::~GgufFile() {
    if (m_map) munmap(m_map, m_map_size);
}

Result<std::unique_ptr<GgufFile>> GgufFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error(fmt::format("open gguf: {}: {}", path.string(), std::strerror(errno)));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return error(fmt::format("open gguf: {}: {}", path.string(), std::strerror(err)));
    }
    auto size = static_cast<size_t>(st.st_size);
    if (size == 0) {
        ::close(fd);
        return error("read gguf: empty file");
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    int map_error = errno;
    ::close(fd);
    if (map == MAP_FAILED)
        return error(
            fmt::format("open gguf: mmap {}: {}", path.string(), std::strerror(map_error)));
    std::unique_ptr<GgufFile> file(new GgufFile());
    file->m_map = map;
    file->m_map_size = size;
    TRY(file->parse({static_cast<const uint8_t*>(map), size}));
    return file;
}

Result<std::unique_ptr<GgufFile>> GgufFile::from_memory(std::span<const uint8_t> bytes) {
    std::unique_ptr<GgufFile> file(new GgufFile());
    TRY(file->parse(bytes));
    return file;
}

Result<void> GgufFile::parse(std::span<const uint8_t> bytes) {
    auto fail = [](const std::string& cause) { return error("read gguf: " + cause); };
    Reader reader(bytes);
    auto magic = reader.read<uint32_t>();
    if (!magic || *magic != 0x46554747u) return fail("not a GGUF file (bad magic)");
    auto version = reader.read<uint32_t>();
    if (!version) return fail(version.error());
    if (*version < 2 || *version > 3) return fail(fmt::format("unsupported version {}", *version));
    m_version = *version;
    auto n_tensors = reader.read<uint64_t>();
    auto n_kv = reader.read<uint64_t>();
    if (!n_tensors || !n_kv) return fail("truncated header");
    // Each key-value pair needs at least 13 bytes, each tensor info at least 28.
    if (*n_kv > reader.remaining() / 13)
        return fail(fmt::format("{} metadata pairs exceed the file", *n_kv));
    if (*n_tensors > reader.remaining() / 28)
        return fail(fmt::format("{} tensors exceed the file", *n_tensors));

    constexpr uint64_t pair_cost = sizeof(decltype(m_metadata)::value_type) + kIndexEntryBytes;
    if (auto charged = charge_table(reader, *n_kv, pair_cost, "metadata pairs"); !charged)
        return fail(charged.error());
    m_metadata.reserve(*n_kv);
    m_metadata_index.reserve(*n_kv);
    for (uint64_t i = 0; i < *n_kv; ++i) {
        auto key = reader.read_string();
        if (!key) return fail("metadata key: " + key.error());
        auto type_id = reader.read<uint32_t>();
        if (!type_id) return fail(type_id.error());
        if (!valid_value_type(*type_id))
            return fail(fmt::format("{}: unknown value type {}", *key, *type_id));
        auto value = read_value(reader, static_cast<ValueType>(*type_id), 0);
        if (!value) return fail(*key + ": " + value.error());
        if (m_metadata_index.contains(*key)) return fail("duplicate metadata key " + *key);
        if (!reader.charge(key->size()))  // the index's copy
            return fail(fmt::format("the metadata needs more than {} MiB of memory",
                                    kMaxParsedBytes >> 20));
        m_metadata_index.emplace(*key, m_metadata.size());
        m_metadata.emplace_back(std::move(*key), std::move(*value));
    }

    if (const Value* alignment = find("general.alignment")) {
        auto a = alignment->as_uint();
        if (!a || *a == 0 || (*a & (*a - 1)) != 0 || *a > 65536)
            return fail("general.alignment must be a power of two");
        m_alignment = *a;
    }

    constexpr uint64_t tensor_cost = sizeof(TensorInfo) + kIndexEntryBytes;
    if (auto charged = charge_table(reader, *n_tensors, tensor_cost, "tensors"); !charged)
        return fail(charged.error());
    m_tensors.reserve(*n_tensors);
    m_tensor_index.reserve(*n_tensors);
    for (uint64_t i = 0; i < *n_tensors; ++i) {
        TensorInfo info;
        auto name = reader.read_string();
        if (!name) return fail("tensor name: " + name.error());
        if (!reader.charge(name->size()))  // the index's copy
            return fail(fmt::format("the tensor table needs more than {} MiB of memory",
                                    kMaxParsedBytes >> 20));
        info.name = std::move(*name);
        auto n_dims = reader.read<uint32_t>();
        if (!n_dims) return fail(n_dims.error());
        if (*n_dims == 0 || *n_dims > kMaxDims)
            return fail(fmt::format("{}: {} dimensions", info.name, *n_dims));
        info.n_dims = *n_dims;
        uint64_t elements = 1;
        for (uint32_t d = 0; d < info.n_dims; ++d) {
            auto ne = reader.read<uint64_t>();
            if (!ne) return fail(ne.error());
            if (*ne == 0 || *ne > (uint64_t{1} << 40) || elements > (uint64_t{1} << 50) / *ne)
                return fail(fmt::format("{}: bad dimension {}", info.name, *ne));
            info.ne[d] = *ne;
            elements *= *ne;
        }
        auto type_id = reader.read<uint32_t>();
        auto offset = reader.read<uint64_t>();
        if (!type_id || !offset) return fail("truncated tensor info");
        auto type = type_traits(*type_id);
        if (!type) return fail(fmt::format("{}: unsupported tensor type {}", info.name, *type_id));
        if (info.ne[0] % type->block_elements != 0)
            return fail(fmt::format("{}: row of {} is not a whole number of {} blocks", info.name,
                                    info.ne[0], type->name));
        info.type = type->type;
        info.offset = *offset;
        info.n_bytes = elements / type->block_elements * type->block_bytes;
        if (info.offset % m_alignment != 0) return fail(info.name + ": misaligned offset");
        if (m_tensor_index.contains(info.name)) return fail("duplicate tensor " + info.name);
        m_tensor_index.emplace(info.name, m_tensors.size());
        m_tensors.push_back(std::move(info));
    }

    size_t data_start = (reader.position() + m_alignment - 1) / m_alignment * m_alignment;
    if (!m_tensors.empty() && data_start > bytes.size()) return fail("data section missing");
    size_t data_size = bytes.size() - std::min(data_start, bytes.size());
    for (auto& info : m_tensors) {
        if (info.offset > data_size || info.n_bytes > data_size - info.offset)
            return fail(fmt::format("{}: data runs past the end of the file", info.name));
        info.data = bytes.data() + data_start + info.offset;
    }
    return {};
}

const Value* GgufFile::find(std::string_view key) const {
    auto it = m_metadata_index.find(std::string(key));
    return it == m_metadata_index.end() ? nullptr : &m_metadata[it->second].second;
}

const TensorInfo* GgufFile::find_tensor(std::string_view name) const {
    auto it = m_tensor_index.find(std::string(name));
    return it == m_tensor_index.end() ? nullptr : &m_tensors[it->second];
}

Result<std::optional<std::string>> GgufFile::get_string(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::optional<std::string>{};
    if (auto* s = value->as_string()) return std::optional<std::string>{*s};
    return error(
        fmt::format("metadata {}: expected string, found {}", key, value_type_name(value->type)));
}

Result<std::optional<uint64_t>> GgufFile::get_uint(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::optional<uint64_t>{};
    if (auto u = value->as_uint()) return std::optional<uint64_t>{*u};
    return error(fmt::format("metadata {}: expected unsigned integer", key));
}

Result<std::optional<double>> GgufFile::get_float(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::optional<double>{};
    if (auto f = value->as_float()) return std::optional<double>{*f};
    return error(
        fmt::format("metadata {}: expected number, found {}", key, value_type_name(value->type)));
}

Result<std::optional<bool>> GgufFile::get_bool(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::optional<bool>{};
    if (auto* b = std::get_if<bool>(&value->data)) return std::optional<bool>{*b};
    return error(
        fmt::format("metadata {}: expected bool, found {}", key, value_type_name(value->type)));
}

Result<const std::vector<Value>*> GgufFile::get_array(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return static_cast<const std::vector<Value>*>(nullptr);
    if (auto* a = value->as_array()) return a;
    return error(
        fmt::format("metadata {}: expected array, found {}", key, value_type_name(value->type)));
}

}  // namespace ml::gguf
