#include "ml/gguf/dot.h"

namespace ml::gguf {

Isa detected_isa() {
    static const Isa isa = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma") &&
            __builtin_cpu_supports("f16c"))
            return Isa::Avx512;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
            __builtin_cpu_supports("f16c"))
            return Isa::Avx2;
        return Isa::Scalar;
    }();
    return isa;
}

DotKernel dot_kernel(TensorType type, Isa isa) {
    if (isa == Isa::Avx512)
        if (auto kernel = detail::avx512_kernel(type)) return kernel;
    if (isa == Isa::Avx512 || isa == Isa::Avx2)
        if (auto kernel = detail::avx2_kernel(type)) return kernel;
    return detail::scalar_kernel(type);
}

}  // namespace ml::gguf
