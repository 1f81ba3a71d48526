#include "ml/gguf/gguf_writer.h"

#include <cstring>
#include <fstream>

namespace ml::gguf {
namespace {

constexpr size_t kAlignment = 32;

template <class T>
void put(std::vector<uint8_t>& out, T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

void put_string(std::vector<uint8_t>& out, std::string_view text) {
    put<uint64_t>(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

void GgufWriter::key(std::string_view name, ValueType type) {
    put_string(m_kv, name);
    put<uint32_t>(m_kv, static_cast<uint32_t>(type));
    ++m_kv_count;
}

void GgufWriter::add_string(std::string_view k, std::string_view value) {
    key(k, ValueType::String);
    put_string(m_kv, value);
}
void GgufWriter::add_uint32(std::string_view k, uint32_t value) {
    key(k, ValueType::UInt32);
    put(m_kv, value);
}
void GgufWriter::add_int32(std::string_view k, int32_t value) {
    key(k, ValueType::Int32);
    put(m_kv, value);
}
void GgufWriter::add_float32(std::string_view k, float value) {
    key(k, ValueType::Float32);
    put(m_kv, value);
}
void GgufWriter::add_bool(std::string_view k, bool value) {
    key(k, ValueType::Bool);
    put<uint8_t>(m_kv, value ? 1 : 0);
}
void GgufWriter::add_string_array(std::string_view k, std::span<const std::string> values) {
    key(k, ValueType::Array);
    put<uint32_t>(m_kv, static_cast<uint32_t>(ValueType::String));
    put<uint64_t>(m_kv, values.size());
    for (const auto& v : values) put_string(m_kv, v);
}
void GgufWriter::add_float32_array(std::string_view k, std::span<const float> values) {
    key(k, ValueType::Array);
    put<uint32_t>(m_kv, static_cast<uint32_t>(ValueType::Float32));
    put<uint64_t>(m_kv, values.size());
    for (float v : values) put(m_kv, v);
}
void GgufWriter::add_int32_array(std::string_view k, std::span<const int32_t> values) {
    key(k, ValueType::Array);
    put<uint32_t>(m_kv, static_cast<uint32_t>(ValueType::Int32));
    put<uint64_t>(m_kv, values.size());
    for (int32_t v : values) put(m_kv, v);
}

void GgufWriter::add_tensor(std::string_view name, TensorType type, std::vector<uint64_t> ne,
                            std::span<const uint8_t> data) {
    m_tensors.push_back(
        {std::string(name), type, std::move(ne), {data.begin(), data.end()}, data.size(), {}});
}

void GgufWriter::add_tensor(std::string_view name, TensorType type, std::vector<uint64_t> ne,
                            size_t size, Fill fill) {
    m_tensors.push_back({std::string(name), type, std::move(ne), {}, size, std::move(fill)});
}

std::span<const uint8_t> GgufWriter::contents(const PendingTensor& t,
                                              std::vector<uint8_t>& scratch) {
    if (!t.fill) return t.data;
    scratch.resize(t.size);
    t.fill(scratch);
    return scratch;
}

std::vector<uint8_t> GgufWriter::header() const {
    std::vector<uint8_t> out;
    put<uint32_t>(out, 0x46554747u);
    put<uint32_t>(out, 3);
    put<uint64_t>(out, m_tensors.size());
    put<uint64_t>(out, m_kv_count);
    out.insert(out.end(), m_kv.begin(), m_kv.end());
    uint64_t offset = 0;
    for (const auto& t : m_tensors) {
        put_string(out, t.name);
        put<uint32_t>(out, static_cast<uint32_t>(t.ne.size()));
        for (auto n : t.ne) put<uint64_t>(out, n);
        put<uint32_t>(out, static_cast<uint32_t>(t.type));
        put<uint64_t>(out, offset);
        offset += (t.size + kAlignment - 1) / kAlignment * kAlignment;
    }
    out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, 0);
    return out;
}

std::vector<uint8_t> GgufWriter::bytes() const {
    auto out = header();
    std::vector<uint8_t> scratch;
    for (const auto& t : m_tensors) {
        const auto data = contents(t, scratch);
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, 0);
    }
    return out;
}

Result<void> GgufWriter::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return error("write gguf: cannot create " + path.string());
    auto head = header();
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    const char padding[kAlignment] = {};
    std::vector<uint8_t> scratch;
    for (const auto& t : m_tensors) {
        const auto data = contents(t, scratch);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        size_t pad = (kAlignment - data.size() % kAlignment) % kAlignment;
        out.write(padding, static_cast<std::streamsize>(pad));
    }
    if (!out) return error("write gguf: write failed for " + path.string());
    return {};
}

}  // namespace ml::gguf
