/*
 * Sets OpenBLAS to one thread exactly once, through std::call_once.
 */
#include "ml/blas.h"

#include <cblas.h>

#include <mutex>

namespace ml {

void use_single_threaded_blas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace ml
