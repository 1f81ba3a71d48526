/*
 * Picks the x86 level a CPU runs by testing each level's extension set against the CPU's flags,
 * best level first.
 */
#include "ml/simd/dispatch.h"

namespace ml::simd {

bool has(const CpuFeatures& cpu, Extensions needs) {
    const auto need = [needs](Extensions e) {
        return (static_cast<unsigned>(needs) & static_cast<unsigned>(e)) != 0;
    };
    using enum Extensions;
    // Each requested extension must be present, and extensions not requested are ignored, so None
    // always passes.
    return (!need(Avx2) || cpu.avx2) && (!need(Fma) || cpu.fma) && (!need(F16c) || cpu.f16c) &&
           (!need(Avx512f) || cpu.avx512f) && (!need(Avx512bw) || cpu.avx512bw) &&
           (!need(Avx512vl) || cpu.avx512vl) && (!need(Avx512vnni) || cpu.avx512vnni);
}

Level best_level(const CpuFeatures& cpu) {
    for (Level level : {Level::Avx512Vnni, Level::Avx512, Level::Avx2})
        if (has(cpu, extensions(level))) return level;
    return Level::Scalar;
}

Level detected_level() {
    // This is a function-local static, so the CPU is probed once and the language makes its
    // initialization thread-safe.
    static const Level level = best_level(cpu_features());
    return level;
}

}  // namespace ml::simd
