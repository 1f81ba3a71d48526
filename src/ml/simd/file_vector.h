#pragma once

// A std::vector for kernel files built with instruction-set flags. A std::vector<T> of a type
// that several files use is compiled in each of them and the linker keeps one copy for all: one
// built for AVX-512 could serve the AVX2 kernels, or the portable code, of a CPU without it. The
// allocator here is a type of each file's own, so every file keeps its own vector code.
#include <memory>
#include <vector>

namespace ml::simd {
namespace {

template <class T>
struct FileAllocator : std::allocator<T> {
    using value_type = T;
    FileAllocator() = default;
    template <class U>
    FileAllocator(const FileAllocator<U>&) noexcept {}
};

}  // namespace

template <class T>
using FileVector = std::vector<T, FileAllocator<T>>;

}  // namespace ml::simd
