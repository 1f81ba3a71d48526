#pragma once

namespace ml {

// Every engine splits its matrix products over threads of its own, so OpenBLAS must not start
// threads on top (they contend with ours and spin between calls). Sets OpenBLAS to one thread
// for the whole process, once; cheap after the first call.
void use_single_threaded_blas();

}  // namespace ml
