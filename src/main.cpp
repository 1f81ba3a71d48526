#include "lib.h"

int main(int argc, char** argv) {
    return murnavel::run(argc, argv);
}
