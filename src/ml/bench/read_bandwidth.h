#pragma once

#include <cstddef>

// For the engines' benchmarks: what this machine can stream from memory, so that a figure can be
// set beside the bound it allows (a step that must read all its weights once cannot be faster
// than their bytes ÷ this).
namespace ml::bench {

// Best of three reads of a 1 GiB buffer split over `threads` threads, in bytes/s. Measured once
// per thread count and process.
double read_bandwidth(size_t threads);

}  // namespace ml::bench
