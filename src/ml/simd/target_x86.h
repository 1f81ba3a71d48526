#pragma once

// How the layer's x86 helpers are declared: static, so every kernel file that includes them keeps
// copies of its own and the linker never has one to share between files built for different
// instruction sets; and built for the extensions named, so that they also serve kernels that
// select their instruction set by a target attribute rather than by their file's flags. Call them
// only from code built for those extensions (they are plainly inline, as the helpers they replace
// were, so the compiler weighs them against the loops around them).
#define ML_SIMD_INLINE(extensions) [[gnu::target(extensions)]] static inline
