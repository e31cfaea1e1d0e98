#include <iostream>
#include <string>
#include <vector>

#include "fileio/atomic_writer.h"
#include "spack_cli.h"

int main(int argc, char** argv) {
    // Past the file-size limit a write then fails with EFBIG, and the temporary file is removed like
    // on a full disk, instead of the process being stopped with the file left behind; ended by
    // SIGTERM or Ctrl+C, the archive being written is removed too.
    fileio::installTemporaryFileCleanup();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = spack::run(arguments, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? code : spack::kExitFailure;
}
