#include <iostream>
#include <string>
#include <vector>

#include "spack_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = spack::run(arguments, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? code : spack::kExitFailure;
}
