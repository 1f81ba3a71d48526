#pragma once

namespace ml {

// The x86 extensions the engines' vector kernels are built for, probed once per process.
// Everything reads false on other machines.
struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool avx512vnni = false;

    // The AVX2 kernels also use FMA and F16C.
    bool avx2_kernels() const { return avx2 && fma && f16c; }
    bool avx512_kernels() const { return avx2_kernels() && avx512f && avx512bw && avx512vl; }
    bool avx512_vnni_kernels() const { return avx512_kernels() && avx512vnni; }
};

// Thread-safety: any thread.
const CpuFeatures& cpu_features();

}  // namespace ml
