/*
 * Probes the x86 vector extensions once and returns the same cached struct on every call.
 */
#include "ml/cpu_features.h"

namespace ml {

const CpuFeatures& cpu_features() {
    // A function-local static is initialized exactly once, even when the first calls race.
    static const CpuFeatures features = [] {
        CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
        // Prepares the CPU data that __builtin_cpu_supports reads; without x86, every field keeps
        // its false default.
        __builtin_cpu_init();
        f.avx2 = __builtin_cpu_supports("avx2");
        f.fma = __builtin_cpu_supports("fma");
        f.f16c = __builtin_cpu_supports("f16c");
        f.avx512f = __builtin_cpu_supports("avx512f");
        f.avx512bw = __builtin_cpu_supports("avx512bw");
        f.avx512vl = __builtin_cpu_supports("avx512vl");
        f.avx512vnni = __builtin_cpu_supports("avx512vnni");
#endif
        return f;
    }();
    return features;
}

}  // namespace ml
