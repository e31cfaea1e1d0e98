// qiro: the inference engine the application starts once per model run (see run_driver.h).
#include <iostream>
#include <string>
#include <vector>

#include "qiro/environment_options.h"
#include "qiro/heap_setup.h"
#include "qiro/picture_io.h"
#include "qiro/run_driver.h"

int main(int argc, char** argv) {
    // The one look at the environment: everything below gets what it needs from here.
    const qiro::EnvironmentOptions environment = qiro::readEnvironmentOptions();
    qiro::prepareHeap(argv, environment.glibcTunables);
    qiro::applyCpuLevelCap(environment);
    qiro::installTemporaryFileCleanup();
    std::vector<std::string> args(argv + 1, argv + argc);
    qiro::DriverHooks hooks;
    hooks.inpaint = qiro::runInpaintModel;
    return qiro::runQiro(args, environment, std::cout, hooks);
}
