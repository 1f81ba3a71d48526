#include "ml/gguf/dot.h"

#include "ml/cpu_features.h"

namespace ml::gguf {

Isa detected_isa() {
    const CpuFeatures& cpu = cpu_features();
    if (cpu.avx512_kernels()) return Isa::Avx512;
    if (cpu.avx2_kernels()) return Isa::Avx2;
    return Isa::Scalar;
}

DotKernel dot_kernel(TensorType type, Isa isa) {
    if (isa == Isa::Avx512)
        if (auto kernel = detail::avx512_kernel(type)) return kernel;
    if (isa == Isa::Avx512 || isa == Isa::Avx2)
        if (auto kernel = detail::avx2_kernel(type)) return kernel;
    return detail::scalar_kernel(type);
}

DotRowsKernel dot_rows_kernel(TensorType type, Isa isa) {
    if (isa == Isa::Avx512 || isa == Isa::Avx2)
        if (auto kernel = detail::avx2_rows_kernel(type)) return kernel;
    return detail::scalar_rows_kernel(type);
}

DotTileKernel dot_tile_kernel(TensorType type, Isa isa) {
    if (isa == Isa::Avx512) return detail::avx512_tile_kernel(type);
    if (isa == Isa::Avx2) return detail::avx2_tile_kernel(type);
    return nullptr;
}

}  // namespace ml::gguf
