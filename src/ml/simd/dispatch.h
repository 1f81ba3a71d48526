#pragma once

#include <initializer_list>
#include <vector>

#include "ml/cpu_features.h"

// Run-time choice among the forms of a kernel built for different instruction sets: each form
// names the extensions its code uses, and only a CPU that has all of them gets it.
// Thread-safety: any thread.
namespace ml::simd {

// A set of x86 extensions.
enum class Extensions : unsigned {
    None = 0,
    Avx2 = 1u << 0,
    Fma = 1u << 1,
    F16c = 1u << 2,
    Avx512f = 1u << 3,
    Avx512bw = 1u << 4,
    Avx512vl = 1u << 5,
    Avx512vnni = 1u << 6,
};

constexpr Extensions operator|(Extensions a, Extensions b) {
    return static_cast<Extensions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Whether `cpu` has every extension of `needs`.
bool has(const CpuFeatures& cpu, Extensions needs);
// The same for this CPU.
inline bool cpu_has(Extensions needs) {
    return has(cpu_features(), needs);
}

// The levels most kernels are built for, each holding the one before: Avx2 with FMA and F16C;
// Avx512 adds AVX-512 F, BW and VL; Avx512Vnni adds its 4-byte dot product instructions.
enum class Level { Scalar, Avx2, Avx512, Avx512Vnni };

constexpr Extensions extensions(Level level) {
    using enum Extensions;
    switch (level) {
        case Level::Scalar:
            return None;
        case Level::Avx2:
            return Avx2 | Fma | F16c;
        case Level::Avx512:
            return Avx2 | Fma | F16c | Avx512f | Avx512bw | Avx512vl;
        case Level::Avx512Vnni:
            return Avx2 | Fma | F16c | Avx512f | Avx512bw | Avx512vl | Avx512vnni;
    }
    return None;
}

// The best level `cpu` runs.
Level best_level(const CpuFeatures& cpu);
// The best level this CPU runs, probed once.
Level detected_level();

// One form of a kernel (a function pointer, or a row of them) and what its code needs.
template <class T>
struct Form {
    Extensions needs;
    T kernel;
};

// The kernels of the forms `cpu` runs, in the order given. List the portable form first and the
// fastest last.
template <class T>
std::vector<T> runnable(std::initializer_list<Form<T>> forms,
                        const CpuFeatures& cpu = cpu_features()) {
    std::vector<T> out;
    for (const Form<T>& form : forms)
        if (has(cpu, form.needs)) out.push_back(form.kernel);
    return out;
}

// The last of `forms` that `cpu` runs. Requires: the first needs nothing.
template <class T>
T best(std::initializer_list<Form<T>> forms, const CpuFeatures& cpu = cpu_features()) {
    T chosen = forms.begin()->kernel;
    for (const Form<T>& form : forms)
        if (has(cpu, form.needs)) chosen = form.kernel;
    return chosen;
}

}  // namespace ml::simd
