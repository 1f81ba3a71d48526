#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "ml/onnx/data_type.h"

namespace ml::onnx {

using Shape = std::vector<int64_t>;

// Number of elements of a shape; 1 for a scalar (rank 0).
int64_t element_count(std::span<const int64_t> shape);

// A dense tensor: element type, shape and one buffer of elements in row-major order. A value;
// reset() reuses the buffer, so a tensor refilled with same-sized data does not allocate.
// Thread-safety: one thread at a time.
class Tensor {
public:
    Tensor() = default;
    // Zero-filled tensor. Requires: is_supported(type), non-negative dimensions.
    Tensor(DataType type, std::span<const int64_t> shape);
    Tensor(DataType type, std::initializer_list<int64_t> shape)
        : Tensor(type, std::span<const int64_t>(shape.begin(), shape.size())) {}

    // A tensor holding a copy of `values`. Requires: values.size() == element_count(shape).
    template <class T>
    static Tensor from(std::span<const int64_t> shape, std::span<const T> values) {
        Tensor tensor(data_type_of<T>, shape);
        assert(values.size() == static_cast<std::size_t>(tensor.size()));
        std::copy(values.begin(), values.end(), tensor.data<T>().begin());
        return tensor;
    }
    template <class T>
    static Tensor from(std::initializer_list<int64_t> shape, std::initializer_list<T> values) {
        return from<T>(std::span<const int64_t>(shape.begin(), shape.size()),
                       std::span<const T>(values.begin(), values.size()));
    }
    // A read-only tensor over bytes it does not own (a model's weights, read or mapped once);
    // `owner` keeps them alive. Requires: `bytes` holds element_count(shape) elements, aligned
    // for the type. Writing accessors must not be used on it; reset() turns it into an owning
    // tensor again.
    static Tensor view(DataType type, std::span<const int64_t> shape, const std::byte* bytes,
                       std::shared_ptr<const void> owner);
    bool is_view() const { return m_view != nullptr; }

    // A rank-0 tensor.
    template <class T>
    static Tensor scalar(T value) {
        return from<T>(std::span<const int64_t>(), std::span<const T>(&value, 1));
    }

    DataType type() const { return m_type; }
    const Shape& shape() const { return m_shape; }
    std::size_t rank() const { return m_shape.size(); }
    int64_t dim(std::size_t axis) const { return m_shape[axis]; }
    // Element count.
    int64_t size() const { return m_size; }
    std::size_t byte_size() const {
        return static_cast<std::size_t>(m_size) * element_size(m_type);
    }
    // Bytes the tensor's own buffer holds (it only grows); 0 for a view.
    std::size_t buffer_size() const { return m_bytes.size(); }

    // Gives the tensor a new type and shape. Contents are unspecified afterwards (new bytes are
    // zero); the buffer only grows, so refills of the same size never allocate.
    void reset(DataType type, std::span<const int64_t> shape);
    // Changes the shape, keeping type and elements. Requires: same element count.
    void reshape(std::span<const int64_t> shape);
    // Makes this tensor a copy of `other`, reusing this tensor's buffer.
    void copy_from(const Tensor& other);
    // Frees the elements (or lets go of the viewed bytes), keeping type and shape: for a
    // constant whose every reader keeps its own copy. Its elements must not be read after.
    void drop_elements();

    template <class T>
    std::span<T> data() {
        assert(data_type_of<T> == m_type);
        assert(!m_view);
        return {reinterpret_cast<T*>(m_bytes.data()), static_cast<std::size_t>(m_size)};
    }
    template <class T>
    std::span<const T> data() const {
        assert(data_type_of<T> == m_type);
        return {reinterpret_cast<const T*>(raw()), static_cast<std::size_t>(m_size)};
    }
    std::byte* raw() {
        assert(!m_view);
        return m_bytes.data();
    }
    const std::byte* raw() const { return m_view ? m_view : m_bytes.data(); }

private:
    DataType m_type = DataType::Float;
    Shape m_shape;
    int64_t m_size = 1;
    // operator new aligns to 16 bytes, enough for every element type.
    std::vector<std::byte> m_bytes;
    // Set for a view: the elements live there, kept alive by m_owner.
    const std::byte* m_view = nullptr;
    std::shared_ptr<const void> m_owner;
};

}  // namespace ml::onnx
