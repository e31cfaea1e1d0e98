#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "spack_cli.h"

int main(int argc, char** argv) {
    // Past the file-size limit a write then fails with EFBIG, and the temporary file is removed like
    // on a full disk, instead of the process being stopped with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = spack::run(arguments, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? code : spack::kExitFailure;
}
