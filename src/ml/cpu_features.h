#pragma once

namespace ml {

// The x86 extensions the engines' vector kernels are built for, probed once per process.
// Everything reads false on other machines. Kernels are chosen by them through ml/simd/dispatch.h.
struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool avx512vnni = false;
};

// Thread-safety: any thread.
const CpuFeatures& cpu_features();

}  // namespace ml
