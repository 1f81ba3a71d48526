/*
 * Implements Tensor's shape bookkeeping and buffer reuse: reset() drops any view and grows the
 * owned buffer but never shrinks it, copy_from() builds on reset(), and drop_elements() gives the
 * storage back.
 */
#include "ml/onnx/tensor.h"

#include <algorithm>
#include <cstring>

namespace ml::onnx {

// Product of the dimensions: an empty shape gives 1, and any zero dimension gives 0, e.g. {2,0,3}
// gives 0.
int64_t element_count(std::span<const int64_t> shape) {
    int64_t count = 1;
    for (int64_t d : shape) count *= d;
    return count;
}

Tensor::Tensor(DataType type, std::span<const int64_t> shape) {
    reset(type, shape);
}

Tensor Tensor::view(DataType type, std::span<const int64_t> shape, const std::byte* bytes,
                    std::shared_ptr<const void> owner) {
    Tensor tensor;
    tensor.m_type = type;
    tensor.m_shape.assign(shape.begin(), shape.end());
    tensor.m_size = element_count(shape);
    tensor.m_view = bytes;
    tensor.m_owner = std::move(owner);
    return tensor;
}

void Tensor::reset(DataType type, std::span<const int64_t> shape) {
    assert(is_supported(type));
    m_view = nullptr;
    m_owner.reset();
    m_type = type;
    m_shape.assign(shape.begin(), shape.end());
    m_size = element_count(shape);
    assert(m_size >= 0);
    const std::size_t bytes = byte_size();
    // The buffer only grows. Resetting from a {4,4} float tensor (64 bytes) to {2} (8 bytes) keeps
    // all 64 bytes, so a later refill back to {4,4} does not allocate.
    if (m_bytes.size() < bytes) m_bytes.resize(bytes);
}

void Tensor::reshape(std::span<const int64_t> shape) {
    assert(element_count(shape) == m_size);
    m_shape.assign(shape.begin(), shape.end());
}

void Tensor::drop_elements() {
    m_view = nullptr;
    m_owner.reset();
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<std::byte>().swap(m_bytes);
}

void Tensor::copy_from(const Tensor& other) {
    // Without this, reset() would assign m_shape from its own elements and memcpy would copy a
    // buffer onto itself.
    if (&other == this) return;
    reset(other.m_type, other.m_shape);
    // A zero-byte tensor skips the copy, so the pointers of empty buffers are never passed to
    // memcpy.
    if (byte_size() != 0) std::memcpy(m_bytes.data(), other.raw(), byte_size());
}

}  // namespace ml::onnx
