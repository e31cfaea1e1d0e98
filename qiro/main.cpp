// qiro: the inference engine the application starts once per model run (see run_driver.h).
#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "qiro/run_driver.h"

int main(int argc, char** argv) {
    // A run allocates and frees the same few hundred-megabyte tensors layer after layer. Served
    // by mmap, each would come back as fresh pages to fault in (as costly as the convs); kept in
    // the heap, they are reused. The process lives for one run, so nothing is held for long.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    std::vector<std::string> args(argv + 1, argv + argc);
    qiro::DriverHooks hooks;
    hooks.inpaint = qiro::runInpaintModel;
    return qiro::runQiro(args, std::cout, hooks);
}
