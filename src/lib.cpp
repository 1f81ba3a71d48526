#include "lib.h"

#include <cstdio>

namespace murnavel {
int run(int argc, char** argv) {
    std::puts("Murnavel");
    return 0;
}
}  // namespace murnavel
