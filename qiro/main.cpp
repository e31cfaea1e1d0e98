// qiro: the inference engine the application starts once per model run (see run_driver.h).
#include <iostream>
#include <string>
#include <vector>

#include "qiro/cpu/precision.h"
#include "qiro/heap_setup.h"
#include "qiro/picture_io.h"
#include "qiro/run_driver.h"

int main(int argc, char** argv) {
    qiro::prepareHeap(argv);
    qiro::cpu::applyCpuLevelCap();
    qiro::installTemporaryFileCleanup();
    std::vector<std::string> args(argv + 1, argv + argc);
    qiro::DriverHooks hooks;
    hooks.inpaint = qiro::runInpaintModel;
    return qiro::runQiro(args, std::cout, hooks);
}
